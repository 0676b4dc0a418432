#include "kvlib/ui/header_manager.h"

#include <algorithm>
#include <deque>
#include <string>

#include "kvlib/debuglog.h"
#include "kvlib/modeinfo.h"

namespace kvui {

namespace {

// A layout has at most this many columns (the file list has 13).
constexpr size_t kMaxColumns = 64;

// n values that are all in range and all different must cover 0 to n-1, so no separate test for
// missing ones is needed: 2,0,1 passes, while 0,0,1 and 0,3,1 fail. An empty order passes.
bool isPermutation(const std::vector<int>& order) {
  std::vector<bool> seen(order.size(), false);
  for (int v : order) {
    if (v < 0 || size_t(v) >= order.size() || seen[size_t(v)]) return false;
    seen[size_t(v)] = true;
  }
  return true;
}

std::string joined(const std::vector<int>& v) {
  std::string s;
  for (size_t i = 0; i < v.size(); ++i) s += (i ? "," : "") + std::to_string(v[i]);
  return s;
}

}  // namespace

void HeaderManager::click(int column) {
  if (column == sortColumn_) {
    descending_ = !descending_;
  } else {
    sortColumn_ = column;
    descending_ = false;
  }
}

std::vector<int> HeaderManager::order(size_t columnCount) const {
  // A layout saved for another number of columns can't be mapped onto this list, so each column
  // then stands at its own logical position.
  if (order_.size() == columnCount) return order_;
  std::vector<int> o(columnCount);
  for (size_t i = 0; i < columnCount; ++i) o[i] = int(i);
  return o;
}

std::vector<int> HeaderManager::widths(const std::vector<int>& defaults) const {
  return widths_.size() == defaults.size() ? widths_ : defaults;
}

void HeaderManager::setLayout(std::vector<int> order, std::vector<int> widths) {
  // Both vectors are checked before either is stored, so a rejected layout leaves the old one
  // whole. Two empty vectors pass and clear it.
  if (!isPermutation(order) || order.size() != widths.size()) return;
  // Widths from a live list are clamped into range, whereas readProfile rejects the whole layout
  // for one width outside it.
  for (int& w : widths) w = std::clamp(w, 0, kMaxColumnWidth);
  order_ = std::move(order);
  widths_ = std::move(widths);
}

void HeaderManager::readProfile(const kv::Profile& profile, std::string_view section) {
  const std::string orderKey = name_ + ".order", widthKey = name_ + ".widths", sortKey = name_ + ".sort";
  auto bad = [&](const std::string& key) {
    ZV_DLOG("profile %s line %d: %s is not a column layout, default kept", profile.path(), profile.lineOf(section, key),
            key);
  };
  const auto orderText = profile.get(section, orderKey);
  const auto widthText = profile.get(section, widthKey);
  if (orderText && widthText) {
    std::vector<int32_t> o, w;
    if (!kv::parseIntList(*orderText, o, kMaxColumns) || !isPermutation(std::vector<int>(o.begin(), o.end()))) {
      bad(orderKey);
    } else if (!kv::parseIntList(*widthText, w, kMaxColumns) || w.size() != o.size() ||
               std::any_of(w.begin(), w.end(), [](int32_t x) { return x < 0 || x > kMaxColumnWidth; })) {
      bad(widthKey);
    } else {
      order_.assign(o.begin(), o.end());
      widths_.assign(w.begin(), w.end());
    }
  }
  if (const auto sortText = profile.get(section, sortKey)) {
    std::vector<int32_t> s;
    if (!kv::parseIntList(*sortText, s, 2) || s.size() != 2 || s[0] < -1 || s[0] >= int(kMaxColumns) || s[1] < 0 ||
        s[1] > 1) {
      bad(sortKey);
    } else {
      sortColumn_ = s[0];
      descending_ = s[1] != 0;
    }
  }
}

void HeaderManager::writeProfile(kv::Profile& profile, std::string_view section) const {
  // With no layout stored, the order and widths keys are not touched; the sort key is written
  // regardless.
  if (!order_.empty()) {
    profile.set(section, name_ + ".order", joined(order_));
    profile.set(section, name_ + ".widths", joined(widths_));
  }
  profile.set(section, name_ + ".sort", std::to_string(sortColumn_) + (descending_ ? ",1" : ",0"));
}

HeaderManager& headerManager(std::string_view name) {
  // A deque keeps the managers where they are as more are added.
  static std::deque<HeaderManager> managers;
  for (HeaderManager& m : managers)
    if (m.name() == name) return m;
  return managers.emplace_back(std::string(name));
}

}  // namespace kvui
