// Reading helpers of the record tests, under the names these tests use: the shared record-testing
// helpers read a record from text or from a parsed value, or give the error text it fails with.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/json/record_testing.h"

namespace records_test {

// A test input that must parse.
inline json::Value parse(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << "bad test input " << text << ": " << value.error();
  return value.ok() ? *value : json::Value();
}

using ErrorCase = record_testing::ErrorCase;
using record_testing::text_error;
using record_testing::value_error;

template <class T>
T from_text(const std::string& text) {
  return record_testing::read_text<T>(text);
}

template <class T>
T from_value(const std::string& text) {
  return record_testing::read_value<T>(text);
}

}  // namespace records_test
