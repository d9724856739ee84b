#pragma once

#include <QSettings>
#include <QString>
#include <QUrl>

#include <memory>
#include <optional>

#include "WaveOutDevice.h"

class QDialog;
class QWidget;

// A file dialog as the main window describes it.
struct TFileDialogSetup {
    QString Title;
    QString Filter; // "description|pattern|description|pattern"
    QString DefaultExt;
    QString FileName;
};

// The desktop services the main window uses besides its own widgets: the file
// dialogs, the confirmation box, modal dialogs, the document opener and the
// event pump, and the sound device.
// Tests put answers of their own in place of the desktop's.
class TPlatform {
public:
    virtual ~TPlatform() = default;
    // The chosen full file name, or nothing when cancelled.
    virtual std::optional<QString> RunOpenDialog(QWidget* Parent,
                                                 const TFileDialogSetup& Setup) = 0;
    virtual std::optional<QString> RunSaveDialog(QWidget* Parent,
                                                 const TFileDialogSetup& Setup) = 0;
    // A question with OK and Cancel; true for OK. The text is shown as it stands.
    virtual bool Confirm(QWidget* Parent, const QString& Text) = 0;
    // Runs a dialog of the window's own until it is closed; true when accepted.
    virtual bool RunModal(QDialog& Dialog) = 0;
    // Opens a document or address with the desktop's default handler; false
    // when the desktop has no handler for it.
    virtual bool OpenDocument(QWidget* Parent, const QUrl& Target) = 0;
    // Runs every pending window event and returns.
    virtual void ProcessMessages() = 0;
    // The speaker's output device; null for the system's (ALSA).
    virtual std::unique_ptr<TWaveOutDevice> NewSoundDevice() { return nullptr; }
    // Where choices are kept from one run of the program to the next; null
    // where nothing is kept.
    virtual std::unique_ptr<QSettings> Settings() { return nullptr; }
};

// The desktop's own dialogs and services, through Qt.
class TQtPlatform : public TPlatform {
public:
    std::optional<QString> RunOpenDialog(QWidget* Parent, const TFileDialogSetup& Setup) override;
    std::optional<QString> RunSaveDialog(QWidget* Parent, const TFileDialogSetup& Setup) override;
    bool Confirm(QWidget* Parent, const QString& Text) override;
    bool RunModal(QDialog& Dialog) override;
    bool OpenDocument(QWidget* Parent, const QUrl& Target) override;
    void ProcessMessages() override;
    // The user's own: ~/.config/kalvo-audio-decoder/OstrelKalvoDecoder.conf.
    std::unique_ptr<QSettings> Settings() override;
};

// "WAV sound files|*.wav|all files (*.*)|*.*" as Qt writes it, each pattern
// shown once and "*.*" as "*" so that names without a dot are listed too:
// "WAV sound files (*.wav);;all files (*)".
QString QtNameFilters(const QString& Filter);

// The width a dialog needs so that the desktop's title bar shows Title whole:
// the text in a bold title font, the window icon and three title buttons.
int TitleBarWidth(const QString& Title);
