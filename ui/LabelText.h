#pragma once

#include <QFont>
#include <QString>

#include <string>
#include <string_view>

class QLabel;
class QWidget;

// Texts on the window's panel: its labels, fonts and numbers, shared by the
// window and its parts.

// The desktop's sans-serif font at a character height in pixels.
QFont TextStyle(int Pixels, bool Bold);

// A plain-text label at its fixed place on Parent, sized to its text.
QLabel* NewLabel(QWidget* Parent, const char* Name, int Left, int Top, const QString& Text,
                 int Pixels, bool Bold);

// A tooltip that reads exactly as the text, whatever marks the text holds.
QString PlainToolTip(const QString& Text);

// A number with one decimal and the desktop's decimal separator, as labels show it.
QString LocalNumber(double Value);

// Text in at most Room pixels of Label's row: a longer one loses its middle,
// so that the file name at its end stays readable, and the whole text goes
// into the tooltip.
void ElideLabel(QLabel* Label, const QString& Text, int Room);

// A message about the file Name in at most Lines lines of Width, in the
// label's font, read whole on the label; where it does not fit, Name loses
// its middle rather than the message its reason, and the whole message goes
// into the tooltip.
void FitMessage(QLabel* Label, const QString& Text, const QString& Name, int Width, int Lines);

// Text within Width and at most Lines lines of the label's font at Pixels, or
// of a smaller one where it must; what still does not fit loses its middle,
// with the whole text in the tooltip.
void FitLabel(QLabel* Label, const QString& Text, int Pixels, int Width, int Lines);

// File names and messages between the window (Qt) and the Qt-free core (UTF-8).
std::string Local(const QString& Text);
QString FromLocal(std::string_view Text);
