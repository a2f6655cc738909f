#pragma once
// The receipt every driver benchmark prints: a fresh connection, 20 sale
// lines at 1.25 and one cash payment, closed. Returns the milliseconds the
// connection took.
#include "fiscal/Fiscalizer.h"

#include <QElapsedTimer>
#include <stdexcept>

inline double PrintTwentyLineReceipt(velmora::TvlFiscalizer &facade, const QString &symbol = {})
{
    QElapsedTimer timer;
    timer.start();
    if (!facade.Connect())
        throw std::runtime_error("qmsim does not answer");
    const double connectMs = double(timer.nsecsElapsed()) / 1e6;
    facade.BeginReceipt(QString());
    for (int i = 1; i <= 20; ++i)
        facade.AddProduct(QStringLiteral("Towar numer %1").arg(i), 1, QStringLiteral("szt"), 23.0, 1.25, 1.25);
    facade.Payment(velmora::pmCash, QStringLiteral("Gotowka"), 25.00);
    if (facade.CloseReceipt(symbol).isEmpty())
        throw std::runtime_error("no receipt number: " + facade.CloseWarning().toStdString());
    return connectMs;
}
