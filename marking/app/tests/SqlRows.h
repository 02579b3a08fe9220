// The rows a test query returns, each as the texts of its first columns.
#pragma once

#include <QList>
#include <QSqlQuery>
#include <QStringList>
#include <QVariant>

inline QList<QStringList> SqlRows(QSqlQuery& q, int columns) {
    QList<QStringList> rows;
    while (q.next()) {
        QStringList row;
        for (int i = 0; i < columns; ++i)
            row << q.value(i).toString();
        rows << row;
    }
    return rows;
}
