// Program start of the desktop decoder: the main window, then the About box,
// then the event loop until the main window closes.
#include <QApplication>

#include "About.h"
#include "Main.h"

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The title the desktop shows for the program (task bars, task lists);
    // the window keeps its own caption.
    QApplication::setApplicationName(QStringLiteral("Ostrel Kalvo Audio Decoder"));

    TForm1 form1;
    TAboutBox aboutBox(&form1);
    form1.SetAboutBox(&aboutBox);
    form1.show();
    return app.exec();
}
