#pragma once
// A progress bar whose empty range (maximum 0) shows an empty bar, where Qt's
// own shows an endless busy animation.

#include <QProgressBar>

class TProgressBar : public QProgressBar {
  Q_OBJECT
 public:
  explicit TProgressBar(QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent*) override;
};
