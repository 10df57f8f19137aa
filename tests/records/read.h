// Reading helpers shared by the record tests: a record read from text or from a parsed value, or
// the error text it fails with.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "json/json.h"

namespace records_test {

inline json::Value parse(const std::string& text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value.ok()) << "bad test input " << text << ": " << value.error();
  return value.ok() ? *value : json::Value();
}

template <class T>
T from_text(const std::string& text) {
  auto r = json::read<T>(text);
  EXPECT_TRUE(r.ok()) << text << ": " << r.error();
  return r.ok() ? *r : T{};
}

template <class T>
T from_value(const std::string& text) {
  auto r = json::from_value<T>(parse(text));
  EXPECT_TRUE(r.ok()) << text << ": " << r.error();
  return r.ok() ? *r : T{};
}

template <class T>
std::string text_error(const std::string& text) {
  auto r = json::read<T>(text);
  return r.ok() ? "(read)" : r.error();
}

template <class T>
std::string value_error(const std::string& text) {
  auto r = json::from_value<T>(parse(text));
  return r.ok() ? "(read)" : r.error();
}

struct ErrorCase {
  std::string input;
  std::string error;
};

}  // namespace records_test
