// The one outcome shape: a value or the error in its place.

#include "core/result.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>

namespace core {
namespace {

struct SystemError {
  int code = 0;
  std::string message;
};

// A text alone never stands for a failure: a text value and a refusal must not read alike.
static_assert(std::is_constructible_v<Result<std::string>, std::string>);
static_assert(!std::is_constructible_v<Result<int>, std::string>);
static_assert(!std::is_constructible_v<Result<void>, std::string>);
static_assert(std::is_constructible_v<Result<int, SystemError>, SystemError>);
static_assert(std::is_constructible_v<Result<void, SystemError>, SystemError>);

TEST(Result, ATextValueAndATextFailureStayApart) {
  const Result<std::string> value = std::string("Нет файла");
  ASSERT_TRUE(value);
  EXPECT_EQ(*value, "Нет файла");

  const Result<std::string> refused = failure("Нет файла");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Нет файла");
}

TEST(Result, AnErrorOfItsOwnTypeStandsAlone) {
  const Result<int, SystemError> opened = SystemError{5, "Access is denied. (os error 5)"};
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, 5);
  const Result<int, SystemError> counted = 3;
  ASSERT_TRUE(counted);
  EXPECT_EQ(*counted, 3);
}

TEST(Result, AnOutcomeWithoutValue) {
  const Result<void> done;
  EXPECT_TRUE(done);
  EXPECT_EQ(done.error(), "") << "an empty error when it went through";
  const Result<void, SystemError> failed = SystemError{2, "The system cannot find the file specified. (os error 2)"};
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, 2);
}

}  // namespace
}  // namespace core
