/*
 * Checks the About box: how a file version becomes display text, that the running program reports
 * the version and build it was built with, the box's fixed layout and plain-text labels, which
 * keys hide it, and that a menu action reuses one non-modal box. Each slot builds its own box.
 * Only aboutTwice uses VisibleAboutBoxes, to tell a hidden box apart from a second one.
 */
#include "About.h"
#include "GetExeVersionUnit.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenuBar>
#include <QtTest>

// Registers the modifiers type so the data rows can hold it in a column and QFETCH can read it
// back.
Q_DECLARE_METATYPE(Qt::KeyboardModifiers)

namespace {

// Counts only top-level TAboutBox widgets that are shown, so a box that still exists but is hidden
// counts as zero.
int VisibleAboutBoxes() {
    int Count = 0;
    for (QWidget* W : QApplication::topLevelWidgets())
        if (qobject_cast<TAboutBox*>(W) && W->isVisible())
            ++Count;
    return Count;
}

} // namespace

class TAboutBoxTest : public QObject {
    Q_OBJECT

private slots:
    void versionString_data() {
        QTest::addColumn<int>("Major");
        QTest::addColumn<int>("Minor");
        QTest::addColumn<int>("Release");
        QTest::addColumn<int>("Build");
        QTest::addColumn<QString>("Text");
        QTest::newRow("0.9.2.0") << 0 << 9 << 2 << 0 << "0.9.2";
        QTest::newRow("1.10.0.7") << 1 << 10 << 0 << 7 << "1.10.0";
        QTest::newRow("widest numbers") << 65535 << 65535 << 65535 << 65535 << "65535.65535.65535";
    }

    void versionString() {
        QFETCH(int, Major);
        QFETCH(int, Minor);
        QFETCH(int, Release);
        QFETCH(int, Build);
        QFETCH(QString, Text);
        // The int columns are narrowed to uint16_t; every row's values lie in 0..65535, so none of
        // them wraps.
        const TFileVersion V{static_cast<uint16_t>(Major), static_cast<uint16_t>(Minor),
                             static_cast<uint16_t>(Release), static_cast<uint16_t>(Build)};
        QCOMPARE(VersionString(V), Text);
    }

    // The program's version is the project version the build was made with.
    void programVersion() {
        // Both values come from defines the test is compiled with, so this compares the program
        // against its own build settings.
        QCOMPARE(GetExeVersion(), QStringLiteral(KALVO_EXPECTED_VERSION));
        QCOMPARE(ProgramFileVersion().Build, uint16_t{KALVO_EXPECTED_BUILD});
    }

    void layout() {
        TAboutBox Box;
        QCOMPARE(Box.windowTitle(), QStringLiteral("About"));
        QCOMPARE(Box.size(), QSize(298, 171));
        QCOMPARE(Box.Panel1->geometry(), QRect(0, 0, 298, 171));
        QCOMPARE(Box.ProductName->text(), QStringLiteral("Ostrel Kalvo Audio Decoder"));
        QCOMPARE(Box.Version->text(), QStringLiteral("Version X.X"));
        QVERIFY(Box.ProductName->font().bold());
        // For each label: its text is not empty, it is shown as plain text rather than rich text,
        // it is no narrower than it asks to be, and it lies within the box's 298×171 area.
        for (QLabel* L : {Box.ProductName, Box.Version, Box.NoticeLabel, Box.ContactLabel}) {
            QVERIFY2(!L->text().isEmpty(), qPrintable(L->text()));
            QCOMPARE(L->textFormat(), Qt::PlainText);
            QVERIFY2(L->width() >= L->sizeHint().width(), qPrintable(L->text() + " is cut off"));
            QVERIFY2(QRect(0, 0, 298, 171).contains(L->geometry()), qPrintable(L->text()));
        }
    }

    // Escape hides the box under any combination of modifiers; other keys, Return among them,
    // leave it shown.
    void escapeHides_data() {
        QTest::addColumn<int>("Key");
        QTest::addColumn<Qt::KeyboardModifiers>("Modifiers");
        QTest::addColumn<bool>("Hidden");
        QTest::newRow("Esc") << int(Qt::Key_Escape) << Qt::KeyboardModifiers() << true;
        QTest::newRow("Shift+Esc")
            << int(Qt::Key_Escape) << Qt::KeyboardModifiers(Qt::ShiftModifier) << true;
        QTest::newRow("Ctrl+Esc") << int(Qt::Key_Escape)
                                  << Qt::KeyboardModifiers(Qt::ControlModifier) << true;
        QTest::newRow("Ctrl+Alt+Shift+Esc")
            << int(Qt::Key_Escape) << (Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier)
            << true;
        QTest::newRow("A") << int(Qt::Key_A) << Qt::KeyboardModifiers() << false;
        QTest::newRow("Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers() << false;
    }

    void escapeHides() {
        QFETCH(int, Key);
        QFETCH(Qt::KeyboardModifiers, Modifiers);
        QFETCH(bool, Hidden);
        TAboutBox Box;
        Box.ShowBox();
        QVERIFY(Box.isVisible());
        QTest::keyClick(&Box, static_cast<Qt::Key>(Key), Modifiers);
        QCOMPARE(Box.isHidden(), Hidden);
    }

    // One box for the program: "&About" again brings no second one, the box
    // is not modal, and closing only hides it.
    void aboutTwice() {
        QMainWindow Main;
        // Main owns the box through its parent, so the raw pointer the lambda captures stays valid
        // for the whole test.
        auto* Box = new TAboutBox(&Main);
        QAction* About1 = Main.menuBar()->addMenu(QStringLiteral("Help"))->addAction("&About");
        QObject::connect(About1, &QAction::triggered, [Box] {
            Box->Version->setText(QStringLiteral("Version ") + GetExeVersion());
            Box->ShowBox();
        });
        Main.show();
        // Building the box does not show it; only the action's ShowBox does.
        QCOMPARE(VisibleAboutBoxes(), 0);
        About1->trigger();
        QCOMPARE(VisibleAboutBoxes(), 1);
        QVERIFY(!Box->isModal());
        QCOMPARE(QApplication::activeModalWidget(), nullptr);
        About1->trigger();
        // The second trigger updates and shows the same box, so the count stays at one.
        QCOMPARE(VisibleAboutBoxes(), 1);
        QCOMPARE(Box->Version->text(), QStringLiteral("Version ") + GetExeVersion());
        QVERIFY(Box->Version->width() >= Box->Version->sizeHint().width());

        // close succeeds but only hides the box, and the next trigger shows that same box again.
        QVERIFY(Box->close());
        QCOMPARE(VisibleAboutBoxes(), 0);
        About1->trigger();
        QCOMPARE(VisibleAboutBoxes(), 1);
    }
};

// QTEST_MAIN supplies the application object that topLevelWidgets needs. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TAboutBoxTest)
#include "AboutTest.moc"
