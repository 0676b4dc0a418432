// The header manager of a list: per list name, the column order, the widths and
// the sort state, kept in the settings profile across runs. The list view applies
// the layout when it is created and hands it back when it is destroyed; the sort
// state is the program's (it sorts its own rows) and the header shows its mark.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "kvlib/profile.h"

namespace kvui {

class HeaderManager {
 public:
  explicit HeaderManager(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

  // The sorted column (-1: none) and its direction.
  int sortColumn() const { return sortColumn_; }
  bool descending() const { return descending_; }
  void setSort(int column, bool descending) {
    sortColumn_ = column;
    descending_ = descending;
  }
  // A header click: the sorted column flips its direction, another column becomes
  // the sorted one, ascending.
  void click(int column);

  // The layout for a list of the given default widths: order[visual] = logical
  // column, and the width of each logical column. The saved layout when it fits
  // that column count, else the defaults.
  std::vector<int> order(size_t columnCount) const;
  std::vector<int> widths(const std::vector<int>& defaults) const;
  // Stores a layout (the list view's, when it is destroyed).
  void setLayout(std::vector<int> order, std::vector<int> widths);

  // Keys "<name>.order", "<name>.widths" ("3,0,1,2"), "<name>.sort" ("column,0|1").
  // A value that does not parse (or an order that is not a permutation) is logged
  // and ignored.
  void readProfile(const kv::Profile& profile, std::string_view section);
  void writeProfile(kv::Profile& profile, std::string_view section) const;

 private:
  std::string name_;
  int sortColumn_ = 0;
  bool descending_ = false;
  std::vector<int> order_, widths_;
};

// The header manager of the named list, created on first use and kept for the run.
HeaderManager& headerManager(std::string_view name);

// The widest column a layout may give (a damaged profile must not make a list
// view millions of pixels wide).
inline constexpr int kMaxColumnWidth = 4000;

}  // namespace kvui
