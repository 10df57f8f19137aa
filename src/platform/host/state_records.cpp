/*
 * Turns records into text and back, so that a field can hold a tab or a newline without breaking
 * the layout. format_records escapes each field before it adds separators; parse_records splits at
 * the raw separators first and only then unescapes. That order on both sides keeps field content
 * and structure apart.
 */
#include "platform/host/state_records.h"

namespace platform::host {

std::string escape_field(std::string_view field) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(field.size());
  for (char c : field) {
    const auto byte = static_cast<unsigned char>(c);
    // Compared as unsigned, so bytes from 0x80 up, such as those of UTF-8 text, pass unchanged. A
    // tab (0x09) becomes "%09".
    if (byte == '%' || byte < 0x20 || byte == 0x7F) {
      out += '%';
      out += hex[byte >> 4];
      out += hex[byte & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

std::string unescape_field(std::string_view field) {
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string out;
  out.reserve(field.size());
  for (std::size_t i = 0; i < field.size(); ++i) {
    // A '%' without two hex digits after it stays as it is: "50%" reads back as "50%", while "%41"
    // gives "A".
    if (field[i] == '%' && i + 2 < field.size() && digit(field[i + 1]) >= 0 && digit(field[i + 2]) >= 0) {
      out += static_cast<char>(digit(field[i + 1]) * 16 + digit(field[i + 2]));
      i += 2;
    } else {
      out += field[i];
    }
  }
  return out;
}

Records parse_records(std::string_view text) {
  Records records;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    if (!line.empty()) {
      Record record;
      std::size_t field_start = 0;
      while (true) {
        const std::size_t tab = line.find('\t', field_start);
        // Two tabs in a row give an empty field between them: "a", tab, tab, "b" is three fields.
        record.push_back(unescape_field(line.substr(field_start, tab == std::string_view::npos ? line.npos : tab - field_start)));
        if (tab == std::string_view::npos) break;
        field_start = tab + 1;
      }
      records.push_back(std::move(record));
    }
    start = end + 1;
  }
  return records;
}

std::string format_records(const Records& records) {
  std::string text;
  for (const Record& record : records) {
    for (std::size_t i = 0; i < record.size(); ++i) {
      if (i) text += '\t';
      text += escape_field(record[i]);
    }
    text += '\n';
  }
  return text;
}

}  // namespace platform::host
