#pragma once

#include <QAbstractButton>

#include <string>

namespace quenly {

// A playback glyph button: `prominent` is a filled circle in the palette colour with a white
// 13-point glyph in an 18-point frame; `plain` is the bare 12-point glyph in the accent
// foreground, dimmed to the tertiary label colour while disabled.
class TransportButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Look { prominent, plain };

    static constexpr int prominentDiameter = 34;
    static constexpr int plainSide = 20;

    TransportButton(Look look, std::string symbol, QWidget* parent = nullptr);

    const std::string& symbol() const { return symbol_; }
    void setSymbol(std::string symbol);
    // The sounds' play button: stop while playing, play otherwise, with its tooltip and name.
    void showPlayState(bool isPlaying);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;

private:
    Look look_;
    std::string symbol_;
};

}  // namespace quenly
