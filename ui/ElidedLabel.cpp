#include "ElidedLabel.h"

#include <QEvent>
#include <QFontMetrics>

#include "LabelText.h"

TElidedLabel::TElidedLabel(QWidget* Parent) : QLabel(Parent) {
    // File names are shown as they stand, never read as markup.
    setTextFormat(Qt::PlainText);
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void TElidedLabel::SetWholeText(const QString& Text) {
    FWhole = Text;
    Elide();
}

// As narrow as an ellipsis: the width is the layout's to give.
QSize TElidedLabel::minimumSizeHint() const {
    return {fontMetrics().horizontalAdvance(QChar(0x2026)), QLabel::minimumSizeHint().height()};
}

QSize TElidedLabel::sizeHint() const {
    return {fontMetrics().horizontalAdvance(FWhole), QLabel::sizeHint().height()};
}

void TElidedLabel::resizeEvent(QResizeEvent* Event) {
    QLabel::resizeEvent(Event);
    Elide();
}

void TElidedLabel::changeEvent(QEvent* Event) {
    QLabel::changeEvent(Event);
    if (Event->type() == QEvent::FontChange)
        Elide();
}

void TElidedLabel::Elide() {
    const QString shown = fontMetrics().elidedText(FWhole, Qt::ElideMiddle, contentsRect().width());
    if (shown != text())
        setText(shown);
    setToolTip(shown == FWhole ? QString() : PlainToolTip(FWhole));
}
