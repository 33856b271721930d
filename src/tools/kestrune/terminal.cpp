#include "terminal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace KestruneCli {

namespace {

termios s_savedTerminal;

// Runs on Ctrl-C (and the like) while echo is off, so the shell gets its echo back.
void restoreTerminalAndRaise(int signalNumber)
{
    tcsetattr(STDIN_FILENO, TCSANOW, &s_savedTerminal);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

// One line from stdin without its line end; false on end of input. The buffer is
// wiped, as it may hold a password.
bool readLine(QString *line)
{
    char *buffer = nullptr;
    size_t capacity = 0;
    const ssize_t length = getline(&buffer, &capacity, stdin);
    if (length < 0) {
        free(buffer);
        return false;
    }
    ssize_t end = length;
    while (end > 0 && (buffer[end - 1] == '\n' || buffer[end - 1] == '\r'))
        --end;
    *line = QString::fromUtf8(buffer, qsizetype(end));
    explicit_bzero(buffer, capacity);
    free(buffer);
    return true;
}

int terminalColumns()
{
    winsize size {};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

} // namespace

bool stdinIsTerminal()
{
    return isatty(STDIN_FILENO) == 1;
}

bool stderrIsTerminal()
{
    return isatty(STDERR_FILENO) == 1;
}

bool readHiddenLine(const QString &prompt, QString *line)
{
    fputs(prompt.toLocal8Bit().constData(), stderr);
    fflush(stderr);

    const bool terminal = tcgetattr(STDIN_FILENO, &s_savedTerminal) == 0;
    struct sigaction restore {}, oldInt {}, oldTerm {}, oldHup {};
    if (terminal) {
        restore.sa_handler = restoreTerminalAndRaise;
        sigemptyset(&restore.sa_mask);
        sigaction(SIGINT, &restore, &oldInt);
        sigaction(SIGTERM, &restore, &oldTerm);
        sigaction(SIGHUP, &restore, &oldHup);
        termios hidden = s_savedTerminal;
        hidden.c_lflag &= tcflag_t(~ECHO);
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    }
    const bool ok = readLine(line);
    if (terminal) {
        tcsetattr(STDIN_FILENO, TCSAFLUSH, &s_savedTerminal);
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
        sigaction(SIGHUP, &oldHup, nullptr);
    }
    // The user's Enter was not echoed.
    fputc('\n', stderr);
    return ok;
}

bool askYesNo(const QString &question)
{
    fputs((question + QLatin1String(" [y/N] ")).toLocal8Bit().constData(), stderr);
    fflush(stderr);
    QString answer;
    if (!readLine(&answer)) {
        fputc('\n', stderr);
        return false;
    }
    answer = answer.trimmed().toLower();
    return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

Progress::Progress(Mode mode)
    : m_mode(mode)
{
}

void Progress::update(int sent, int total)
{
    m_sent = sent;
    m_total = total;
    if (m_mode == Lines) {
        // A line per tenth of the way (each request when there are few), and the last.
        const int tenth = total > 0 ? int(qint64(sent) * 10 / total) : 10;
        if (tenth != m_lastTenth || sent == total) {
            m_lastTenth = tenth;
            fprintf(stderr, "sent %d/%d\n", sent, total);
        }
    } else if (m_mode == Bar) {
        // Redrawing for every request of a long replay would cost more than the requests.
        if (!m_barShown || sent == total || m_sinceDraw.elapsed() >= 100)
            draw();
    }
}

void Progress::draw()
{
    const QString counts = QStringLiteral(" %1/%2 %3%")
                               .arg(m_sent)
                               .arg(m_total)
                               .arg(m_total > 0 ? int(qint64(m_sent) * 100 / m_total) : 100, 3);
    const QString label = QStringLiteral("replay ");
    const int width = qBound(10, terminalColumns() - int(label.size() + counts.size()) - 3, 50);
    const int filled = m_total > 0 ? int(qint64(m_sent) * width / m_total) : width;
    const QString bar = QLatin1Char('\r') + label + QLatin1Char('[') + QString(filled, QLatin1Char('#'))
        + QString(width - filled, QLatin1Char('.')) + QLatin1Char(']') + counts + QLatin1String("\x1b[K");
    fputs(bar.toLocal8Bit().constData(), stderr);
    fflush(stderr);
    m_barShown = true;
    m_drawnSent = m_sent;
    m_sinceDraw.start();
}

void Progress::clear()
{
    if (m_mode == Bar && m_barShown) {
        fputs("\r\x1b[K", stderr);
        fflush(stderr);
        m_barShown = false;
    }
}

void Progress::finish()
{
    if (m_mode == Bar) {
        if (m_total > 0) {
            if (!m_barShown || m_drawnSent != m_sent)
                draw();
            fputc('\n', stderr);
        }
        m_barShown = false;
    } else if (m_mode == Lines && m_total > 0 && m_lastTenth != 10) {
        fprintf(stderr, "sent %d/%d\n", m_sent, m_total);
        m_lastTenth = 10;
    }
}

} // namespace KestruneCli
