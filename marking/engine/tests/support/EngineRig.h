// Test helpers for the engine: a recording stand-in for the controller object, and a rig that
// puts a TLaser on it with a private registry file and the settings defaults.
#pragma once

#include "marking/engine/Laser.h"
#include "marking/engine/MovraZRC.h"
#include "platform/testing/PrintQString.h" // readable texts in test failures

#include "platform/IniStore.h"

#include <QStringList>
#include <QTemporaryDir>
#include <functional>
#include <memory>

// Answers commands from a script and records every command line sent.
class RecordingMovra : public TMovra {
public:
    struct Shared {
        QStringList sent;
        // Returns the reply of one line; throw std::string to fail the exchange.
        std::function<QString(const QString&)> reply;
        QString connectionText; // empty: the address, a model and a serial number, as the library says
        bool connectFails = false;
        QString lastAddress;
    };
    explicit RecordingMovra(std::shared_ptr<Shared> s) : m_s(std::move(s)) {}

    void Connect() override;
    QString connection() override;
    QString command(const QString& command, const QString& terminator, const QString& ack,
                    bool trim) override;
    void Disconnect() override {}

private:
    std::shared_ptr<Shared> m_s;
};

// A TLaser on a RecordingMovra (or on any address when `address` is given), with the registry in
// a temporary folder.
class EngineRig {
public:
    EngineRig();
    ~EngineRig();

    // Makes the laser; with an address the real controller object is used (simulator).
    TLaser& make(const QString& address = QString());

    // Commands sent since the last clear(), as texts.
    QStringList sent() const { return m_shared->sent; }
    void clear() { m_shared->sent.clear(); }
    // Replies: a function of the command line; the default answers "0" to queries and "" else.
    void replies(std::function<QString(const QString&)> f) { m_shared->reply = std::move(f); }

    IniStore& registry() { return *m_registry; }
    std::shared_ptr<RecordingMovra::Shared> shared() { return m_shared; }
    std::unique_ptr<TLaser> laser;

private:
    QTemporaryDir m_dir;
    std::unique_ptr<IniStore> m_registry;
    std::shared_ptr<RecordingMovra::Shared> m_shared;
};

// The commands of `all` from the first one equal to `from` on (all when from is empty).
QStringList From(const QStringList& all, const QString& from);

// Makes the process's QApplication on first use (widget tests run offscreen).
void EnsureApp();
