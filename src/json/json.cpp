/*
 * Joins the reader and writer into calls on whole texts: parsing turns the reader's Failure
 * exceptions into a Result, and writing fills a fresh string.
 */
#include "json/json.h"

namespace json {

Result<Value> parse(std::string_view text) {
  detail::TextReader reader(text);
  try {
    Value value = reader.value();
    // Without this, a complete value followed by more text, as in `1 2`, would be accepted.
    reader.finish();
    return value;
  } catch (detail::Failure& failure) {
    // The reader still stands where it stopped, which supplies the position for failures raised
    // without one.
    reader.place(failure);
    return Error{std::move(failure.message)};
  }
}

std::string write(const Value& value) {
  std::string out;
  Writer(out, false).value(value);
  return out;
}

std::string write_indented(const Value& value) {
  std::string out;
  Writer(out, true).value(value);
  return out;
}

std::string argument_error(std::string_view command, std::string_view key, std::string_view error) {
  std::string s = "invalid args `";
  s.append(key).append("` for command `").append(command).append("`: ").append(error);
  return s;
}

std::string missing_argument_error(std::string_view command, std::string_view key) {
  std::string s = "command ";
  s.append(command).append(" missing required key ").append(key);
  return argument_error(command, key, s);
}

}  // namespace json
