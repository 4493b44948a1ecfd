#include "platform/ui/StatusLight.h"

#include <QPainter>

TApdStatusLight::TApdStatusLight(QWidget* parent) : QWidget(parent) {}

void TApdStatusLight::SetLit(bool lit) {
  if (lit_ == lit) return;
  lit_ = lit;
  update();
}

void TApdStatusLight::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setBrush(lit_ ? QColor(255, 40, 40) : QColor(90, 20, 20));
  p.setPen(Qt::black);
  p.drawEllipse(rect().adjusted(1, 1, -1, -1));
}
