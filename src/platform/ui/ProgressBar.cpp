#include "platform/ui/ProgressBar.h"

#include <QStyleOptionProgressBar>
#include <QStylePainter>

TProgressBar::TProgressBar(QWidget* parent) : QProgressBar(parent) {}

void TProgressBar::paintEvent(QPaintEvent*) {
  QStylePainter painter(this);
  QStyleOptionProgressBar option;
  initStyleOption(&option);
  if (option.minimum == option.maximum) {
    option.maximum = option.minimum + 1;
    option.progress = option.minimum;
  }
  painter.drawControl(QStyle::CE_ProgressBar, option);
}
