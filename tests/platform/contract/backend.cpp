/*
 * Gives each contract case a back end of its own, unless the list of exceptions names it, in which
 * case the case is skipped with the listed reason. A further test checks that list against the
 * registered tests.
 */
#include "platform/contract/backend.h"

#include <cstdlib>

namespace platform_contract {

void Contract::SetUp() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string_view suite = info->test_suite_name();
  const std::string_view test = info->name();
  if (!std::getenv("PYLARIX_CONTRACT_ALL")) {
    for (const NotHere& listed : not_here()) {
      if (suite == listed.suite && test == listed.test) GTEST_SKIP() << listed.why;
    }
  }
  // GTEST_SKIP returns from SetUp, so a skipped case never gets this far and makes no back end.
  backend_ = make_backend();
}

namespace {

// A case renamed or removed leaves its entry behind, which would hide nothing any more.
TEST(ContractLists, EveryCaseListedAsNotHereExists) {
  // The registry holds skipped and filtered-out tests too, so a listed case is found whether or
  // not it runs.
  const auto* tests = ::testing::UnitTest::GetInstance();
  for (const NotHere& listed : not_here()) {
    bool found = false;
    for (int i = 0; i < tests->total_test_suite_count() && !found; ++i) {
      const auto* suite = tests->GetTestSuite(i);
      if (std::string_view(suite->name()) != listed.suite) continue;
      for (int j = 0; j < suite->total_test_count() && !found; ++j) {
        found = std::string_view(suite->GetTestInfo(j)->name()) == listed.test;
      }
    }
    EXPECT_TRUE(found) << listed.suite << "." << listed.test;
  }
}

}  // namespace

}  // namespace platform_contract
