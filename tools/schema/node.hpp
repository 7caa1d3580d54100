#pragma once
// A small ordered JSON value for writing schema files: members keep the
// order they were added in, so the files come out the same on every run.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace schema {

class Node {
 public:
  using Array = std::vector<Node>;
  using Object = std::vector<std::pair<std::string, Node>>;

  Node() : v_(nullptr) {}
  Node(std::nullptr_t) : v_(nullptr) {}
  Node(bool b) : v_(b) {}
  Node(int v) : v_(static_cast<int64_t>(v)) {}
  Node(int64_t v) : v_(v) {}
  Node(std::size_t v) : v_(static_cast<int64_t>(v)) {}
  Node(const char* s) : v_(std::string(s)) {}
  Node(std::string s) : v_(std::move(s)) {}
  Node(std::string_view s) : v_(std::string(s)) {}
  Node(Array a) : v_(std::move(a)) {}

  static Node object() {
    Node n;
    n.v_ = Object{};
    return n;
  }
  static Node array(std::initializer_list<Node> items = {}) { return Node(Array(items)); }

  bool isObject() const { return std::holds_alternative<Object>(v_); }
  bool isNull() const { return std::holds_alternative<std::nullptr_t>(v_); }
  bool isString() const { return std::holds_alternative<std::string>(v_); }

  // Sets a member of an object, replacing one of the same key in place.
  Node& set(std::string_view key, Node value);
  const Node* get(std::string_view key) const;
  Node* get(std::string_view key);
  void push(Node value) { std::get<Array>(v_).push_back(std::move(value)); }
  const Array& items() const { return std::get<Array>(v_); }
  const Object& members() const { return std::get<Object>(v_); }
  const std::string& text() const { return std::get<std::string>(v_); }

  // Two-space indented JSON ending in a line feed; arrays of scalars that
  // fit stay on one line.
  std::string pretty() const;

 private:
  void write(std::string& out, int indent) const;
  std::variant<std::nullptr_t, bool, int64_t, std::string, Array, Object> v_;
};

}  // namespace schema
