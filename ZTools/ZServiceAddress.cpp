/*
 * Decides from the scheme and host whether a configured address may be used, and turns a refused
 * one into empty text after logging it.
 */
#include "ZServiceAddress.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QUrl>

namespace {

Q_LOGGING_CATEGORY(lcServiceAddress, "zserviceaddress", QtWarningMsg)

bool isLoopbackHost(const QString& host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // Understands numeric addresses only and does no name lookup; another host name gives a null
    // address and so does not count as loopback.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

bool isServiceAddressAllowed(const QString& address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (address.isEmpty() || !url.isValid())
        return false;
    const QString scheme = url.scheme().toLower();
    // A local file: nothing leaves the machine.
    if (scheme == QLatin1String("file"))
        return url.host().isEmpty() || isLoopbackHost(url.host());
    if (url.host().isEmpty())
        return false;
    if (scheme == QLatin1String("https"))
        return true;
    return scheme == QLatin1String("http") && isLoopbackHost(url.host());
}

QString checkedServiceAddress(const QString& address, const QString& service)
{
    // The empty case is tested first because isServiceAddressAllowed refuses it, which would log a
    // warning.
    if (address.isEmpty() || isServiceAddressAllowed(address))
        return address;
    // User part, query and fragment can hold credentials, so they stay out of the log.
    const QString shown = QUrl(address).toDisplayString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
    qCWarning(lcServiceAddress).noquote() << "Refused the" << service << "address" << shown
                                          << "- only https addresses are used";
    return QString();
}
