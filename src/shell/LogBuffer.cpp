#include "shell/LogBuffer.h"

#include <utility>

#include "platform/ui/QtText.h"

TLogBuffer::TLogBuffer(int capacity, QObject* parent) : QAbstractListModel(parent), capacity_(capacity) {}

std::string TLogBuffer::Line(int index) const {
  if (index < 0 || index >= Count()) return "";
  return lines_[static_cast<size_t>(index)];
}

void TLogBuffer::Append(std::string line) {
  while (Count() >= capacity_ && !lines_.empty()) lines_.pop_front();
  lines_.push_back(std::move(line));
  changed_ = true;
}

void TLogBuffer::Clear() {
  beginResetModel();
  lines_.clear();
  published_ = 0;
  changed_ = false;
  endResetModel();
}

void TLogBuffer::Publish() {
  if (!changed_) return;
  // Lines that went from the front shift every row: the view reads them
  // all again.
  beginResetModel();
  published_ = Count();
  changed_ = false;
  endResetModel();
}

int TLogBuffer::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : published_; }

QVariant TLogBuffer::data(const QModelIndex& index, int role) const {
  if (role != Qt::DisplayRole || index.parent().isValid() || index.row() < 0 || index.row() >= published_) return {};
  return platform::ToQString(lines_[static_cast<size_t>(index.row())]);
}
