#pragma once
// The church's one total as the funds screens read it from the `funds` row.

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <functional>
#include <optional>

// The row's total; nothing while it is null. Throws when it holds anything but a whole number.
std::optional<qint64> totalFundsOf(const QJsonObject &row);

// Reads the row and hands it to `useRow` while `screen` lives; a failure, `useRow`'s included, goes
// to the error bar as "Failed to fetch total funds: ". False when the screen went first, so that the
// caller leaves its busy flag as it is.
QCoro::Task<bool> readFundsRow(QObject *screen, std::function<void(const QJsonObject &)> useRow);
