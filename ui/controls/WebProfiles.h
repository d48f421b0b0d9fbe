#pragma once
// The web engine's profiles. Only the windows that show web pages include this (their libraries
// link the web engine): making a profile starts the engine, so each is made when the first page
// that needs it is made, not before.

#include "platform/Log.h"
#include "ui/controls/TalvaneUIShared.h"

#include <QCoreApplication>
#include <QString>
#include <QWebEngineProfile>

namespace talvane::ui {

// Said once, by whichever profile is made first: the engine's processes start with it.
inline void NoteWebEngineStart()
{
    static const bool noted = [] {
        platform::Log(platform::LogLevel::Info, "web", "web engine started");
        return true;
    }();
    (void)noted;
}

inline QWebEngineProfile* DefaultWebProfile()
{
    static QWebEngineProfile* const profile = [] {
        NoteWebEngineStart();
        QWebEngineProfile* p = QWebEngineProfile::defaultProfile();
        p->setHttpAcceptLanguage(QString::fromLatin1(kWebLanguage));
        return p;
    }();
    return profile;
}

// A profile of the program's own that keeps nothing on disk (no storage name, cache in memory,
// no lasting cookies) and asks sites in the program's language. Owned by the application.
inline QWebEngineProfile* NewMemoryWebProfile()
{
    NoteWebEngineStart();
    auto* profile = new QWebEngineProfile(qApp);
    profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    profile->setHttpAcceptLanguage(QString::fromLatin1(kWebLanguage));
    return profile;
}

} // namespace talvane::ui
