#include "Platform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMessageBox>
#include <QSpacerItem>
#include <QStringList>

QString QtNameFilters(const QString& Filter) {
    const QStringList parts = Filter.split('|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QStringList patterns = parts[i + 1].split(';', Qt::SkipEmptyParts);
        for (QString& p : patterns)
            p = p.trimmed();
        // Qt adds the patterns in parentheses itself; a description that
        // already names them, in either kind of bracket, would show them twice.
        QString description = parts[i].trimmed();
        const QString listed = patterns.join(' ');
        for (const QString& shown : {"(" + listed + ")", "[" + listed + "]"})
            if (description.endsWith(shown))
                description = description.chopped(shown.size()).trimmed();
        // "*.*" would hide names without a dot on this system.
        for (QString& p : patterns)
            if (p == QStringLiteral("*.*"))
                p = QStringLiteral("*");
        const QString shown = "(" + patterns.join(' ') + ")";
        filters << (description.isEmpty() ? shown : description + " " + shown);
    }
    return filters.join(";;");
}

int TitleBarWidth(const QString& Title) {
    QFont font = QGuiApplication::font();
    font.setBold(true);
    // Title fonts run a little larger than the application's; the icon and
    // the three buttons take about a bar height each.
    constexpr int IconAndButtons = 4 * 32;
    return QFontMetrics(font).horizontalAdvance(Title) * 5 / 4 + IconAndButtons;
}

namespace {

std::optional<QString> RunDialog(QWidget* Parent, const TFileDialogSetup& Setup, bool Save) {
    QFileDialog dialog(Parent, Setup.Title);
    dialog.setAcceptMode(Save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // The open dialog takes names of files that do not exist; the window says so.
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setNameFilter(QtNameFilters(Setup.Filter));
    dialog.setDefaultSuffix(Setup.DefaultExt);
    // The window asks before overwriting, in its own words.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    dialog.setOption(QFileDialog::ReadOnly, false);
    if (!Setup.FileName.isEmpty())
        dialog.selectFile(Setup.FileName);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().first();
}

} // namespace

std::optional<QString> TQtPlatform::RunOpenDialog(QWidget* Parent, const TFileDialogSetup& Setup) {
    return RunDialog(Parent, Setup, false);
}

std::optional<QString> TQtPlatform::RunSaveDialog(QWidget* Parent, const TFileDialogSetup& Setup) {
    return RunDialog(Parent, Setup, true);
}

bool TQtPlatform::Confirm(QWidget* Parent, const QString& Text) {
    QMessageBox box(QMessageBox::Question, QCoreApplication::applicationName(), Text,
                    QMessageBox::Ok | QMessageBox::Cancel, Parent);
    box.setDefaultButton(QMessageBox::Cancel);
    // A file named "<u>tape.wav" is a name, not markup.
    box.setTextFormat(Qt::PlainText);
    // The box takes the width of its text; a short question would cut the
    // title off.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout()))
        grid->addItem(new QSpacerItem(TitleBarWidth(box.windowTitle()), 0, QSizePolicy::Minimum,
                                      QSizePolicy::Minimum),
                      grid->rowCount(), 0, 1, grid->columnCount());
    return box.exec() == QMessageBox::Ok;
}

bool TQtPlatform::RunModal(QDialog& Dialog) {
    return Dialog.exec() == QDialog::Accepted;
}

bool TQtPlatform::OpenDocument(QWidget*, const QUrl& Target) {
    return QDesktopServices::openUrl(Target);
}

void TQtPlatform::ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

std::unique_ptr<QSettings> TQtPlatform::Settings() {
    return std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                       QStringLiteral("kalvo-audio-decoder"),
                                       QStringLiteral("OstrelKalvoDecoder"));
}
