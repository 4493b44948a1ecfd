#pragma once
// The lines of the log list: a bounded buffer, the newest last, that the
// list view draws from. The view learns of new lines only when they are
// published (once per pass of the message loop while it shows), not per
// line. Lines are kept as the bytes logged and converted to Qt text only
// when the view draws them.

#include <QAbstractListModel>
#include <deque>
#include <string>

class TLogBuffer : public QAbstractListModel {
 public:
  explicit TLogBuffer(int capacity, QObject* parent = nullptr);

  int Count() const { return static_cast<int>(lines_.size()); }
  // The line at the index (0 is the oldest); "" past the end.
  std::string Line(int index) const;
  // Appends the line; beyond the capacity the oldest line goes.
  void Append(std::string line);
  void Clear();
  // Tells the view of the lines appended since the last time.
  void Publish();

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

 private:
  std::deque<std::string> lines_;
  int capacity_;
  // The rows that the view knows of; never more than the lines held.
  int published_ = 0;
  bool changed_ = false;
};
