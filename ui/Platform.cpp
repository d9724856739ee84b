#include "Platform.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QStringList>

QString QtNameFilters(const QString& Filter) {
    const QStringList parts = Filter.split('|');
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(';', ' ');
        // Qt takes the patterns from the parentheses of each entry.
        const QString shown = "(" + patterns + ")";
        filters << (parts[i].contains(shown) ? parts[i] : parts[i] + " " + shown);
    }
    return filters.join(";;");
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
    return QMessageBox::question(Parent, QCoreApplication::applicationName(), Text,
                                 QMessageBox::Ok | QMessageBox::Cancel,
                                 QMessageBox::Cancel) == QMessageBox::Ok;
}

void TQtPlatform::OpenDocument(QWidget*, const QUrl& Target) {
    QDesktopServices::openUrl(Target);
}

void TQtPlatform::ProcessMessages() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}
