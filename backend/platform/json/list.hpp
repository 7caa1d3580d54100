#pragma once
// A list that remembers whether it is absent (JSON null) or merely empty.
//
// Everywhere except JSON encoding an absent list reads as empty. A list that
// holds elements is always present; `setNull` and `setEmpty` pick between the
// two empty states explicitly.

#include <initializer_list>
#include <utility>
#include <vector>

namespace json {

template <class T>
class List : public std::vector<T> {
 public:
  using Base = std::vector<T>;

  List() = default;
  List(std::initializer_list<T> init) : Base(init), null_(false) {}
  List(const Base& v) : Base(v), null_(false) {}  // NOLINT(google-explicit-constructor)
  List(Base&& v) : Base(std::move(v)), null_(false) {}  // NOLINT(google-explicit-constructor)
  template <class It>
  List(It first, It last) : Base(first, last), null_(false) {}

  List& operator=(std::initializer_list<T> init) {
    Base::operator=(init);
    null_ = false;
    return *this;
  }
  List& operator=(const Base& v) {
    Base::operator=(v);
    null_ = false;
    return *this;
  }
  List& operator=(Base&& v) {
    Base::operator=(std::move(v));
    null_ = false;
    return *this;
  }

  // Absent: never given a value (or explicitly nulled) and holding nothing.
  bool isNull() const { return null_ && this->empty(); }
  void setNull() {
    this->clear();
    null_ = true;
  }
  void setEmpty() {
    this->clear();
    null_ = false;
  }
  // Present but possibly empty; keeps the elements.
  void markPresent() { null_ = false; }
  void makeEmptyIfNull() { null_ = false; }

  const Base& vec() const { return *this; }
  Base& vec() { return *this; }

  friend bool operator==(const List& a, const List& b) {
    return a.isNull() == b.isNull() && static_cast<const Base&>(a) == static_cast<const Base&>(b);
  }

 private:
  bool null_ = true;
};

}  // namespace json
