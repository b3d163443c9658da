#pragma once
#include <exception>

void zReportToConnector(ZMessageConnector* connector, const QString& report);

template <class Body>
bool zRunReporting(Body&& body, ZMessageConnector* connector, const QString& catchLocation)
{
    try {
        body();
        return true;
    } catch (const ZException& e) {
        zReportToConnector(connector, zExceptionReport(e));
    } catch (const std::exception& e) {
        zReportToConnector(connector, zStdExceptionReport(e.what(), catchLocation));
    } catch (...) {
        zReportToConnector(connector, zUnknownExceptionReport(catchLocation));
    }
    return false;
}
