/*
 * Turns JSON text into values or into compact text, and values back into text. parse() and
 * parse_as_received() build a Value through the text reader, while compact() feeds the same kind
 * of reader straight into a writer without building one. Syntax errors travel inside as a thrown
 * detail::Failure; the functions that own a reader catch it, let the reader place it, and return
 * its message as an Error.
 */
#include "core/json/json.h"

#include <algorithm>
#include <vector>

namespace json {

namespace {

// Copies a value from the text reader into compact text as it reads it. Members are written in the
// order they come and put in key order only when an object's keys do not already ascend, which
// is never for a text this program wrote.
class CompactCopy {
 public:
  CompactCopy(detail::TextReader& in, std::string& out) : in_(in), out_(out), scalars_(out, false) {}

  void value() {
    switch (in_.peek()) {
      // peek_error() has to leave by throwing: no return or break follows it here, so control
      // would otherwise fall into the `null` case.
      case detail::end_of_text: in_.peek_error("EOF while parsing a value");
      case 'n': in_.eat(); in_.literal("ull"); scalars_.null(); return;
      case 't': in_.eat(); in_.literal("rue"); scalars_.boolean(true); return;
      case 'f': in_.eat(); in_.literal("alse"); scalars_.boolean(false); return;
      case '-': case '0': case '1': case '2': case '3': case '4': case '5': case '6': case '7': case '8': case '9': {
        detail::Number n = in_.number();
        if (n.kind == detail::Number::unsigned_integer) scalars_.unsigned_integer(n.u);
        else if (n.kind == detail::Number::signed_integer) scalars_.signed_integer(n.i);
        else scalars_.f64(n.d);
        return;
      }
      case '"': in_.eat(); scalars_.string(in_.string()); return;
      case '[': array(); return;
      case '{': object(); return;
      default: in_.peek_error("expected value");
    }
  }

 private:
  // A member's `"key":value` text in out_, without the comma before it.
  struct Member {
    std::string key;
    size_t begin;
    size_t end;
  };

  void array() {
    in_.enter();
    in_.eat();
    out_ += '[';
    bool first = true;
    for (bool written = false; in_.next_element(first); written = true) {
      if (written) out_ += ',';
      value();
    }
    in_.leave();
    in_.end_array();
    out_ += ']';
  }

  void object() {
    in_.enter();
    in_.eat();
    out_ += '{';
    // members_ is one stack shared by nested objects: the entries from base on are this object's,
    // and an inner object removes its own before returning. So members_.back() is this object's
    // previous member at each new key.
    const size_t base = members_.size();
    bool ascending = true;
    bool first = true;
    while (in_.next_key(first)) {
      in_.eat();
      std::string_view key = in_.string();
      if (members_.size() > base) {
        out_ += ',';
        // Equal keys count as not ascending too, so a duplicate also leads to the rewrite that
        // drops it.
        if (!(members_.back().key < key)) ascending = false;
      }
      // An index, not a reference, because an object inside the value pushes onto members_ and may
      // move its storage.
      const size_t index = members_.size();
      members_.push_back({std::string(key), out_.size(), 0});
      scalars_.string(key);
      out_ += ':';
      in_.colon();
      value();
      members_[index].end = out_.size();
    }
    in_.leave();
    in_.end_object();
    if (!ascending) put_in_key_order(base);
    members_.resize(base);
    out_ += '}';
  }

  // Rewrites the members from `base` on in ascending key order, the last of equal keys kept.
  void put_in_key_order(size_t base) {
    const auto begin = members_.begin() + static_cast<std::ptrdiff_t>(base);
    // Read before the sort, which may put another member first.
    const size_t start = begin->begin;
    std::stable_sort(begin, members_.end(), [](const Member& a, const Member& b) { return a.key < b.key; });
    std::string sorted;
    sorted.reserve(out_.size() - start);
    for (auto m = begin; m != members_.end(); ++m) {
      // The stable sort leaves equal keys in reading order, so skipping all but the last keeps the
      // latest value: `"b":1,"a":2,"b":3` becomes `"a":2,"b":3`.
      if (m + 1 != members_.end() && m[1].key == m->key) continue;
      if (!sorted.empty()) sorted += ',';
      sorted.append(out_, m->begin, m->end - m->begin);
    }
    // The cut comes after the copying, as the members' offsets point into out_.
    out_.resize(start);
    out_ += sorted;
  }

  detail::TextReader& in_;
  std::string& out_;
  Writer scalars_;
  std::vector<Member> members_;  // of every object being copied, the innermost last
};

Result<Value> read_value(std::string_view text, bool keep_member_order) {
  detail::TextReader reader(text);
  reader.keep_member_order(keep_member_order);
  try {
    Value value = reader.value();
    reader.finish();
    return value;
  } catch (detail::Failure& failure) {
    reader.place(failure);
    return Error{std::move(failure.message)};
  }
}

}  // namespace

Result<Value> parse(std::string_view text) { return read_value(text, false); }

Result<Value> parse_as_received(std::string_view text) { return read_value(text, true); }

Result<std::string> compact(std::string_view text) {
  detail::TextReader reader(text);
  std::string out;
  out.reserve(text.size());
  try {
    // A failure midway leaves out half-written; it is dropped and only the Error is returned.
    CompactCopy(reader, out).value();
    reader.finish();
    return out;
  } catch (detail::Failure& failure) {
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

// For command `save`, key `id` and error `x` the text is: invalid args `id` for command `save`: x.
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
