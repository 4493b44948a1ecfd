#pragma once
// A status lamp: a small round light that is lit or not.

#include <QWidget>

class TApdStatusLight : public QWidget {
  Q_OBJECT
 public:
  explicit TApdStatusLight(QWidget* parent = nullptr);
  bool Lit() const { return lit_; }
  void SetLit(bool lit);

 protected:
  void paintEvent(QPaintEvent*) override;

 private:
  bool lit_ = false;
};
