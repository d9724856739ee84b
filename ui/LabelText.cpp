/*
 * Sets plain-text labels so that their text fits a given place. ElideLabel cuts the middle of a
 * one-line text. FitMessage first shortens only the file name inside a wrapping message, then
 * falls back to ElideLabel. FitLabel shrinks the font pixel by pixel before it cuts. ElideLabel
 * and FitMessage put the whole text into an escaped tooltip only when what is shown differs from
 * it.
 */
#include "LabelText.h"

#include <QFontMetrics>
#include <QLabel>
#include <QLocale>

namespace {
// No text on the panel gets smaller than this to fit its place.
constexpr int SmallestPixels = 11;
// Room for a wrapped text's height when measuring it.
constexpr int UnboundedHeight = 0x3fff;
} // namespace

QFont TextStyle(int Pixels, bool Bold) {
    QFont f;
    f.setPixelSize(Pixels);
    f.setBold(Bold);
    return f;
}

QLabel* NewLabel(QWidget* Parent, const char* Name, int Left, int Top, const QString& Text,
                 int Pixels, bool Bold) {
    auto* l = new QLabel(Parent);
    l->setObjectName(Name);
    // File names and messages are shown as they stand, never as markup.
    l->setTextFormat(Qt::PlainText);
    l->setText(Text);
    l->setFont(TextStyle(Pixels, Bold));
    l->move(Left, Top);
    l->adjustSize();
    return l;
}

QString PlainToolTip(const QString& Text) {
    // Escaping makes every mark show as a character; white-space:pre keeps runs of spaces and line
    // breaks as they stand; an empty text gives no tooltip at all.
    return Text.isEmpty() ? QString()
                          : QStringLiteral("<p style='white-space:pre'>") + Text.toHtmlEscaped() +
                                QStringLiteral("</p>");
}

QString LocalNumber(double Value) {
    QLocale locale;
    // Without this option a value such as 1234.5 would show with a thousands separator in many
    // locales.
    locale.setNumberOptions(QLocale::OmitGroupSeparator);
    return locale.toString(Value, 'f', 1);
}

void ElideLabel(QLabel* Label, const QString& Text, int Room) {
    const QString shown = Label->fontMetrics().elidedText(Text, Qt::ElideMiddle, Room);
    Label->setWordWrap(false);
    Label->setText(shown);
    Label->setToolTip(shown == Text ? QString() : PlainToolTip(Text));
    // Word wrap is off first, so adjustSize makes the label exactly as wide as the cut text.
    Label->adjustSize();
}

void FitMessage(QLabel* Label, const QString& Text, const QString& Name, int Width, int Lines) {
    const QFontMetrics fm = Label->fontMetrics();
    const auto extent = [&](const QString& Shown) {
        return fm.boundingRect(QRect(0, 0, Width, UnboundedHeight), Qt::TextWordWrap, Shown);
    };
    // Wrapped lines lie further apart than the font's line spacing says:
    // the height of so many lines is measured as such.
    const int oneLine = extent(QStringLiteral("X")).height();
    const int room =
        extent(QStringLiteral("X\n").repeated(Lines - 1) + QStringLiteral("X")).height();
    const auto fits = [&](const QString& Shown) {
        const QRect need = extent(Shown);
        return need.width() <= Width && need.height() <= room;
    };
    QString shown = Text;
    // Only the first occurrence of Name is shortened; an empty Name, or one not found in Text,
    // leaves only the whole-text cut below.
    const qsizetype at = Name.isEmpty() ? -1 : Text.indexOf(Name);
    if (!fits(shown) && at >= 0) {
        // The widest middle-cut name with which the message fits, if any.
        const auto withName = [&](int NameWidth) {
            return QString(Text).replace(at, Name.size(),
                                         fm.elidedText(Name, Qt::ElideMiddle, NameWidth));
        };
        // Binary search for the widest pixel width the cut name may take; mid rounds up so that lo
        // always moves, e.g. lo 0 and hi 100 try 50 first, and lo ends at 0 when no width fits.
        int lo = 0, hi = fm.horizontalAdvance(Name);
        while (lo < hi) {
            const int mid = (lo + hi + 1) / 2;
            if (fits(withName(mid)))
                lo = mid;
            else
                hi = mid - 1;
        }
        shown = withName(lo);
    }
    // Still too large with the shortest name, or with no name to cut: the whole message goes on
    // one middle-cut line of Width.
    if (!fits(shown)) {
        ElideLabel(Label, Text, Width);
        return;
    }
    const QRect need = extent(shown);
    // A height above one measured line means the text wraps, and only then does the label take the
    // full Width.
    const bool wrapped = need.height() > oneLine;
    Label->setWordWrap(wrapped);
    Label->setText(shown);
    Label->setToolTip(shown == Text ? QString() : PlainToolTip(Text));
    Label->resize(wrapped ? Width : fm.horizontalAdvance(shown) + 1,
                  wrapped ? need.height() : fm.height());
}

void FitLabel(QLabel* Label, const QString& Text, int Pixels, int Width, int Lines) {
    QFont font = Label->font();
    // The first size from Pixels down to SmallestPixels at which the text fits both Width and
    // Lines line spacings wins, e.g. Pixels 16 tries at most 16 through 11.
    for (int px = Pixels; px >= SmallestPixels; --px) {
        font.setPixelSize(px);
        const QFontMetrics fm(font);
        const QRect need =
            fm.boundingRect(QRect(0, 0, Width, UnboundedHeight), Qt::TextWordWrap, Text);
        const bool wrapped = need.height() > fm.lineSpacing();
        if (need.width() > Width || need.height() > Lines * fm.lineSpacing())
            continue;
        Label->setFont(font);
        Label->setWordWrap(wrapped);
        Label->setText(Text);
        Label->setToolTip(QString());
        Label->resize(wrapped ? Width : fm.horizontalAdvance(Text) + 1,
                      wrapped ? need.height() : fm.height());
        return;
    }
    // Reached when no size fits, or when Pixels is already below SmallestPixels: one cut line at
    // the smallest size, and the tooltip always holds the whole text.
    font.setPixelSize(SmallestPixels);
    const QFontMetrics fm(font);
    const QString shown = fm.elidedText(Text, Qt::ElideMiddle, Width);
    Label->setFont(font);
    Label->setWordWrap(false);
    Label->setText(shown);
    Label->setToolTip(PlainToolTip(Text));
    Label->resize(fm.horizontalAdvance(shown) + 1, fm.height());
}

std::string Local(const QString& Text) {
    // The text is converted to UTF-8, the encoding that FromLocal reads back.
    return Text.toStdString();
}

QString FromLocal(std::string_view Text) {
    return QString::fromUtf8(Text.data(), static_cast<qsizetype>(Text.size()));
}
