// Helpers for tests of declared records: read a text or a parsed value, or get the error text.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.h"

namespace record_testing {

// The error of reading `text` as settings-file text, or "(read)".
template <class T>
std::string text_error(const std::string& text) {
  auto r = json::read<T>(text);
  return r.ok() ? "(read)" : r.error();
}

// The error of reading the parsed `text` as a command argument, or "(read)".
template <class T>
std::string value_error(const std::string& text) {
  auto v = json::parse(text);
  if (!v.ok()) return "(bad test input) " + v.error();
  auto r = json::from_value<T>(*v);
  return r.ok() ? "(read)" : r.error();
}

template <class T>
T read_text(const std::string& text) {
  auto r = json::read<T>(text);
  EXPECT_TRUE(r.ok()) << text << ": " << r.error();
  return r.ok() ? *r : T{};
}

template <class T>
T read_value(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v.ok()) << text;
  auto r = json::from_value<T>(v.ok() ? *v : json::Value());
  EXPECT_TRUE(r.ok()) << text << ": " << r.error();
  return r.ok() ? *r : T{};
}

// Both readers: the text one and the value one must agree on the record.
template <class T>
T read_both(const std::string& text) {
  T from_text = read_text<T>(text);
  T from_value = read_value<T>(text);
  EXPECT_EQ(json::write(from_text), json::write(from_value)) << text;
  return from_text;
}

struct ErrorCase {
  std::string input;
  std::string error;
};

template <class T>
void expect_text_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(text_error<T>(c.input), c.error) << "text: " << c.input;
}

template <class T>
void expect_value_errors(const std::vector<ErrorCase>& cases) {
  for (const auto& c : cases) EXPECT_EQ(value_error<T>(c.input), c.error) << "value: " << c.input;
}

}  // namespace record_testing
