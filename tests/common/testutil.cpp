#include "testutil.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &content)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size();
}

QByteArray cameraState(const Parameters &parameters)
{
    QJsonArray list;
    for (const auto &parameter : parameters)
        list.append(QJsonObject{{"name", parameter.first}, {"value", parameter.second}});
    return QJsonDocument(QJsonObject{{"parameters", list}}).toJson();
}

bool writeCameraState(const QString &path, const Parameters &parameters)
{
    return writeFile(path, cameraState(parameters));
}

QStringList &recordedMessages()
{
    static QStringList messages;
    return messages;
}

static void recordingHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    recordedMessages().append(message);
    if (type != QtDebugMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

void installRecordingHandler()
{
    qInstallMessageHandler(recordingHandler);
}
