/*
 * Builds the About dialog: a fixed-size, non-modal box whose sunken panel fills the client area
 * and holds four plain-text labels at fixed places. FitLabel refits each label so a larger desktop
 * font neither clips it nor runs it into the bevel. ShowBox refits the version label before
 * showing and raising the box. keyPressEvent passes keys to FormKeyDown, which hides the box on
 * Esc and leaves other keys to QDialog.
 */
#include "About.h"

#include <QFont>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPalette>

#include <algorithm>

namespace {

// FitLabel's room comes from this width: 298 - 2 * 6 = 286 pixels.
constexpr int ClientWidth = 298;
constexpr int ClientHeight = 171;

// The label takes the parent's font at the given pixel size and weight and always has black text;
// the parent owns it.
QLabel* MakeLabel(QWidget* Parent, const QString& Text, int Left, int Top, int Width, int Height,
                  int PixelSize, bool Bold) {
    auto* Label = new QLabel(Parent);
    Label->setTextFormat(Qt::PlainText);
    Label->setText(Text);
    QFont Font = Parent->font();
    Font.setPixelSize(PixelSize);
    Font.setBold(Bold);
    Label->setFont(Font);
    QPalette Palette = Label->palette();
    Palette.setColor(QPalette::WindowText, Qt::black);
    Label->setPalette(Palette);
    Label->setGeometry(Left, Top, Width, Height);
    return Label;
}

// Keeps the given place unless the desktop font needs more room: then the
// label grows about its centre, and a text wider than the panel allows gets
// a smaller font, so nothing is cut off or runs into the bevel.
void FitLabel(QLabel* Label) {
    constexpr int Margin = 6;
    constexpr int Room = ClientWidth - 2 * Margin;
    QFont Font = Label->font();
    // Shrinks one pixel at a time and stops at 8 pixels, even if the text is still too wide.
    while (Label->sizeHint().width() > Room && Font.pixelSize() > 8) {
        Font.setPixelSize(Font.pixelSize() - 1);
        Label->setFont(Font);
    }
    const QSize Need = Label->sizeHint();
    QRect Geometry = Label->geometry();
    if (Need.width() > Geometry.width()) {
        const int Width = std::min(Need.width(), Room);
        // Centres the wider label on its old centre, inside the margins. For example, ProductName
        // (left 34, width 229, centre 148) needing 250 gets left 148 + 1 - 125 = 24, within 6..42.
        const int Left =
            std::clamp(Geometry.center().x() + 1 - Width / 2, Margin, ClientWidth - Margin - Width);
        Geometry.setLeft(Left);
        Geometry.setWidth(Width);
    }
    // Height only ever grows.
    if (Need.height() > Geometry.height())
        Geometry.setHeight(Need.height());
    Label->setGeometry(Geometry);
}

} // namespace

TAboutBox::TAboutBox(QWidget* Parent) : QDialog(Parent) {
    setWindowTitle(QStringLiteral("About"));
    setModal(false);
    setFixedSize(ClientWidth, ClientHeight);
    setWindowFlags((windowFlags() | Qt::MSWindowsFixedSizeDialogHint) &
                   ~Qt::WindowContextHelpButtonHint);
    QPalette Palette = palette();
    // The window background takes the button colour.
    Palette.setColor(QPalette::Window, Palette.color(QPalette::Button));
    setPalette(Palette);
    setAutoFillBackground(true);
    QFont Font = font();
    Font.setPixelSize(11);
    setFont(Font);

    Panel1 = new QFrame(this);
    Panel1->setGeometry(0, 0, ClientWidth, ClientHeight);
    Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Panel1->setLineWidth(1);

    ProductName =
        MakeLabel(Panel1, QStringLiteral("Ostrel Kalvo Audio Decoder"), 34, 16, 229, 24, 19, true);
    Version = MakeLabel(Panel1, QStringLiteral("Version X.X"), 100, 56, 84, 20, 16, false);
    NoticeLabel = MakeLabel(Panel1, QStringLiteral("Kalvo Audio Decoder project"), 40, 88, 209, 20,
                            16, false);
    ContactLabel =
        MakeLabel(Panel1, QStringLiteral("For help press F1"), 64, 128, 173, 20, 16, false);
    for (QLabel* Label : {ProductName, Version, NoticeLabel, ContactLabel})
        FitLabel(Label);
}

void TAboutBox::ShowBox() {
    // The version text may have changed since the last showing.
    FitLabel(Version);
    show();
    raise();
    activateWindow();
}

bool TAboutBox::FormKeyDown(int Key, Qt::KeyboardModifiers) {
    if (Key != Qt::Key_Escape)
        return false;
    // Hidden rather than destroyed, so ShowBox can show the same box again.
    hide();
    return true;
}

void TAboutBox::keyPressEvent(QKeyEvent* Event) {
    // An accepted Esc skips QDialog's own Esc handling.
    if (FormKeyDown(Event->key(), Event->modifiers()))
        Event->accept();
    else
        QDialog::keyPressEvent(Event);
}
