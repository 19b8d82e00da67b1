#pragma once

#include <QAbstractButton>

#include <string>

namespace quenly {

// The large filled button: a symbol beside a title in white on the palette colour, as wide
// as it is given.
class ProminentButton : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int height = 30;

    explicit ProminentButton(QWidget* parent = nullptr);

    void setLabel(const QString& title, std::string symbol);
    const std::string& symbol() const { return symbol_; }

    QSize sizeHint() const override { return QSize(120, height); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string symbol_;
};

}  // namespace quenly
