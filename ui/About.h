#pragma once

#include <QDialog>

class QFrame;
class QKeyEvent;
class QLabel;

// The About box: product name and version. One box for the program's life,
// shown without being modal and hidden again by Esc or its close button.
class TAboutBox : public QDialog {
    Q_OBJECT

public:
    explicit TAboutBox(QWidget* Parent = nullptr);

    // Shows the box, or brings the one already shown to the front.
    void ShowBox();

    // Hides the box on Esc, whatever modifiers are held; other keys pass on.
    // Returns whether the key was taken.
    bool FormKeyDown(int Key, Qt::KeyboardModifiers Shift);

    QFrame* Panel1 = nullptr;
    QLabel* ProductName = nullptr;
    QLabel* Version = nullptr;
    QLabel* NoticeLabel = nullptr;
    QLabel* ContactLabel = nullptr;

protected:
    void keyPressEvent(QKeyEvent* Event) override;
};
