// Program start of the desktop decoder: the main window, then the About box,
// then the event loop until the main window closes. A file named on the
// command line (as "Open with" names it) is chosen as the input.
#include <QApplication>
#include <QFileInfo>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <cstdio>
#include <cstring>

#include "About.h"
#include "Main.h"

namespace {

constexpr const char* ProgramName = "OstrelKalvoDecoder";

// The program's icon, drawn as its SVG in the icon theme is: a cassette with
// a rising gain trace.
QIcon ProgramIcon() {
    QIcon Icon;
    for (const int Size : {16, 32, 48, 64, 128, 256}) {
        QPixmap Pixmap(Size, Size);
        Pixmap.fill(Qt::transparent);
        QPainter P(&Pixmap);
        P.setRenderHint(QPainter::Antialiasing);
        P.scale(Size / 128.0, Size / 128.0);
        P.setPen(Qt::NoPen);
        P.setBrush(QColor(0x2b, 0x3a, 0x4a));
        P.drawRoundedRect(QRectF(8, 24, 112, 80), 10, 10);
        P.setBrush(QColor(0xe8, 0xed, 0xf2));
        P.drawRoundedRect(QRectF(18, 34, 92, 40), 6, 6);
        for (const double X : {42.0, 86.0}) {
            P.setBrush(QColor(0x2b, 0x3a, 0x4a));
            P.drawEllipse(QPointF(X, 54), 13, 13);
            P.setBrush(QColor(0xe8, 0xed, 0xf2));
            P.drawEllipse(QPointF(X, 54), 5, 5);
        }
        P.setBrush(QColor(0x46, 0x59, 0x6d));
        P.drawPolygon(QPolygonF({{30, 94}, {44, 82}, {84, 82}, {98, 94}}));
        QPainterPath Trace;
        Trace.moveTo(20, 114);
        for (const QPointF Pt : {QPointF(38, 114), QPointF(46, 104), QPointF(60, 108),
                                 QPointF(72, 96), QPointF(86, 100), QPointF(108, 84)})
            Trace.lineTo(Pt);
        P.setBrush(Qt::NoBrush);
        P.setPen(QPen(QColor(0xe0, 0x70, 0x2a), 6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        P.drawPath(Trace);
        P.end();
        Icon.addPixmap(Pixmap);
    }
    return Icon;
}

} // namespace

int main(int argc, char** argv) {
    // Answered before any window exists, so that they work without a display.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", ProgramName, KALVO_VERSION);
            return 0;
        }
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
            std::printf("Usage: %s [FILE]\n"
                        "Decodes tape recordings made through the HighCom noise-reduction "
                        "compander.\n"
                        "FILE (a WAV or FLAC file) is chosen as the input, as the Open dialog "
                        "would choose it.\n\n"
                        "  -h, --help     print this help\n"
                        "  --version      print the program's name and version\n",
                        ProgramName);
            return 0;
        }
    }
    QApplication app(argc, argv);
    // The title the desktop shows for the program (task bars, task lists);
    // the window keeps its own caption.
    QApplication::setApplicationName(QStringLiteral("Ostrel Kalvo Audio Decoder"));
    QApplication::setWindowIcon(ProgramIcon());
    // What is left once Qt has taken its own options: at most one file.
    const QStringList arguments = app.arguments().mid(1);
    if (arguments.size() > 1 || (!arguments.isEmpty() && arguments[0].startsWith('-'))) {
        std::fprintf(stderr, "%s: give at most one file (see --help)\n", ProgramName);
        return 2;
    }

    TForm1 form1;
    TAboutBox aboutBox(&form1);
    form1.SetAboutBox(&aboutBox);
    form1.show();
    if (!arguments.isEmpty())
        form1.OpenInput(QFileInfo(arguments[0]).absoluteFilePath());
    return app.exec();
}
