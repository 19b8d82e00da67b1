#include "platform/ui/TextFitting.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>

#include <algorithm>
#include <vector>

namespace platform::ui {

namespace {

// Halvings of the range of scales tried before settling on the largest that fits.
constexpr int searchSteps = 10;

// Where each line starts in the text, wrapped to `width`.
std::vector<int> lineStarts(const QString& text, const QFont& font, double width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    std::vector<int> starts;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        starts.push_back(line.textStart());
    }
    layout.endLayout();
    return starts;
}

// The text from `from` to `to`, its line breaks read as spaces, without trailing space.
QString span(const QString& text, int from, int to) {
    QString part = text.mid(from, to - from);
    part.replace(QChar::LineSeparator, QLatin1Char(' '));
    while (!part.isEmpty() && part.back().isSpace()) part.chop(1);
    return part;
}

// The text in its lines, the last `lineLimit`-th one taking the rest of the text, cut with an
// ellipsis.
QStringList lines(const QString& text, const QFont& font, double width, int lineLimit) {
    const std::vector<int> starts = lineStarts(text, font, width);
    QStringList shown;
    for (std::size_t index = 0; index < starts.size() && shown.size() < lineLimit - 1; ++index)
        shown.push_back(span(text, starts[index], index + 1 < starts.size() ? starts[index + 1] : int(text.size())));
    if (starts.size() > std::size_t(shown.size())) {
        const QString rest = span(text, starts[std::size_t(shown.size())], int(text.size()));
        shown.push_back(QFontMetricsF(font).elidedText(rest, Qt::ElideRight, width));
    }
    return shown;
}

}  // namespace

QSizeF FittedText::size() const {
    const QFontMetricsF metrics(font);
    double widest = 0;
    for (const QString& line : lines) widest = std::max(widest, metrics.horizontalAdvance(line));
    return QSizeF(widest, metrics.lineSpacing() * double(lines.size())) * scale;
}

FittedText TextFitting::fit(const QString& text, const QFont& font, double width, int lineLimit,
                            double minimumScale) {
    lineLimit = std::max(1, lineLimit);
    minimumScale = std::clamp(minimumScale, 0.01, 1.0);
    // Line breaks of the text's own, as the layout knows them.
    QString source = text;
    source.replace(QLatin1Char('\n'), QChar::LineSeparator);
    if (source.isEmpty()) return {{}, font, 1};
    // Most labels fit on one line as they are: that needs no layout.
    if (!source.contains(QChar::LineSeparator) && QFontMetricsF(font).horizontalAdvance(source) <= width)
        return {{source}, font, 1};
    const auto fits = [&](double scale) {
        return lineStarts(source, font, width / scale).size() <= std::size_t(lineLimit);
    };
    if (fits(1)) return {lines(source, font, width, lineLimit), font, 1};
    if (!fits(minimumScale)) return {lines(source, font, width / minimumScale, lineLimit), font, minimumScale};
    double fitting = minimumScale;
    double overflowing = 1;
    for (int step = 0; step < searchSteps; ++step) {
        const double middle = (fitting + overflowing) / 2;
        (fits(middle) ? fitting : overflowing) = middle;
    }
    return {lines(source, font, width / fitting, lineLimit), font, fitting};
}

void TextFitting::draw(QPainter& painter, const FittedText& text, const QRectF& area, Qt::Alignment alignment) {
    if (text.lines.isEmpty()) return;
    const double lineHeight = QFontMetricsF(text.font).lineSpacing();
    const QSizeF local = area.size() / text.scale;
    painter.save();
    painter.setFont(text.font);
    painter.translate(area.topLeft());
    painter.scale(text.scale, text.scale);
    double y = (local.height() - lineHeight * double(text.lines.size())) / 2;
    const Qt::Alignment across = alignment & Qt::AlignHorizontal_Mask;
    for (const QString& line : text.lines) {
        painter.drawText(QRectF(0, y, local.width(), lineHeight), across | Qt::AlignVCenter, line);
        y += lineHeight;
    }
    painter.restore();
}

}  // namespace platform::ui
