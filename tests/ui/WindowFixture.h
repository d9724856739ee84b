#pragma once

// The main window on the offscreen platform, with its dialogs answered by the
// test: a fake platform and the few steps every window test takes.

#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QObject>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "FakeSpeaker.h"
#include "Main.h"
#include "Platform.h"
#include "WavBytes.h"

// Answers the window's dialogs as a test tells it to and records what it was asked.
class TFakePlatform : public TPlatform {
public:
    std::deque<std::optional<QString>> OpenAnswers, SaveAnswers;
    std::deque<bool> ConfirmAnswers;
    std::vector<TFileDialogSetup> OpenDialogs, SaveDialogs;
    QStringList Questions;
    std::vector<QUrl> Opened;
    std::function<void(int)> OnPump; // called with the pump's number, from 1
    int Pumps = 0;
    bool HasOpener = true; // whether the desktop has a program for documents
    // Plays the user in a modal dialog: reads it, edits it, presses its buttons.
    std::function<void(QDialog&)> OnModal;
    int Modals = 0;
    // The window's speaker: a fake that the test plays (see FakeSpeaker.h),
    // or the system's when RealSpeaker is set.
    std::shared_ptr<TSpeakerLog> Speaker = std::make_shared<TSpeakerLog>();
    bool RealSpeaker = false;
    // The file that keeps choices from one window to the next; none without it.
    QString SettingsFile;

    std::optional<QString> RunOpenDialog(QWidget*, const TFileDialogSetup& Setup) override {
        OpenDialogs.push_back(Setup);
        return Next(OpenAnswers);
    }
    std::optional<QString> RunSaveDialog(QWidget*, const TFileDialogSetup& Setup) override {
        SaveDialogs.push_back(Setup);
        return Next(SaveAnswers);
    }
    bool Confirm(QWidget*, const QString& Text) override {
        Questions << Text;
        if (ConfirmAnswers.empty())
            return false;
        const bool a = ConfirmAnswers.front();
        ConfirmAnswers.pop_front();
        return a;
    }
    // Accepted only when the test pressed a button that accepts, as exec() is.
    bool RunModal(QDialog& Dialog) override {
        ++Modals;
        Dialog.setResult(QDialog::Rejected);
        if (OnModal)
            OnModal(Dialog);
        return Dialog.result() == QDialog::Accepted;
    }
    bool OpenDocument(QWidget*, const QUrl& Target) override {
        Opened.push_back(Target);
        return HasOpener;
    }
    std::unique_ptr<QSettings> Settings() override {
        if (SettingsFile.isEmpty())
            return nullptr;
        return std::make_unique<QSettings>(SettingsFile, QSettings::IniFormat);
    }
    std::unique_ptr<TWaveOutDevice> NewSoundDevice() override {
        if (RealSpeaker)
            return nullptr;
        return std::make_unique<TFakeSpeaker>(Speaker);
    }
    void ProcessMessages() override {
        ++Pumps;
        if (OnPump)
            OnPump(Pumps);
        QCoreApplication::processEvents();
    }

private:
    static std::optional<QString> Next(std::deque<std::optional<QString>>& Answers) {
        if (Answers.empty() || !Answers.front()) {
            if (!Answers.empty())
                Answers.pop_front();
            return std::nullopt;
        }
        const QString a = *Answers.front();
        Answers.pop_front();
        return a;
    }
};

// A test class's files and the window's fake desktop.
class TWindowFixture : public QObject {
protected:
    QTemporaryDir FDir;
    TFakePlatform* FPlatform = nullptr;

    bool FRealSpeaker = false; // the windows of this test play through the system's device
    QString FSettingsFile;     // where the windows of this test keep their choices

    std::unique_ptr<TForm1> NewForm() {
        auto platform = std::make_unique<TFakePlatform>();
        platform->RealSpeaker = FRealSpeaker;
        platform->SettingsFile = FSettingsFile;
        FPlatform = platform.get();
        return std::make_unique<TForm1>(std::move(platform));
    }
    QString Write(const QString& Name, const TBytes& Bytes) {
        const QString path = FDir.filePath(Name);
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<qint64>(Bytes.size()));
        return path;
    }
    static TBytes Read(const QString& Path) {
        QFile f(Path);
        f.open(QIODevice::ReadOnly);
        const QByteArray b = f.readAll();
        return TBytes(b.begin(), b.end());
    }
    void ChooseInput(TForm1& F, const QString& Path) {
        FPlatform->OpenAnswers.push_back(Path);
        F.InputFileButton->click();
    }
    void ChooseOutput(TForm1& F, const QString& Path, bool Confirm = true) {
        FPlatform->SaveAnswers.push_back(Path);
        FPlatform->ConfirmAnswers.push_back(Confirm);
        F.OutPutFileButton->click();
    }

    // Runs the chosen files to their end, or aborts at the given pump.
    void Run(TForm1& F, int AbortAtPump = 0) {
        FPlatform->Pumps = 0;
        FPlatform->OnPump = [&F, AbortAtPump](int n) {
            if (n == AbortAtPump)
                F.StartButton->click();
        };
        F.StartButton->click();
        FPlatform->OnPump = nullptr;
    }
};
