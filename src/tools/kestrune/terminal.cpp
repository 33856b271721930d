#include "terminal.h"

#include <QCoreApplication>
#include <QList>
#include <QSocketNotifier>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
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

int s_interruptPipe[2] = {-1, -1};
volatile sig_atomic_t s_interrupted = 0;
bool s_watching = false;
QList<InterruptWatcher *> s_watchers;

void noteInterrupt(int signalNumber)
{
    if (s_interrupted) {
        signal(signalNumber, SIG_DFL);
        raise(signalNumber);
        return;
    }
    s_interrupted = signalNumber;
    const char byte = char(signalNumber);
    const int savedErrno = errno;
    if (write(s_interruptPipe[1], &byte, 1) < 0) {
        // Nothing to do: the pipe is never full with one byte in it.
    }
    errno = savedErrno;
}

// Installs noteInterrupt for the signals the run honours; @p flags as sigaction takes them.
void handleInterrupts(int flags)
{
    struct sigaction action {};
    action.sa_handler = noteInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = flags;
    struct sigaction current {};
    sigaction(SIGINT, nullptr, &current);
    if (current.sa_handler != SIG_IGN)
        sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void deliverInterrupt()
{
    char byte = 0;
    while (read(s_interruptPipe[0], &byte, 1) == 1) {
    }
    if (s_interrupted == 0)
        return;
    const QList<InterruptWatcher *> watchers = s_watchers;
    for (InterruptWatcher *watcher : watchers) {
        if (s_watchers.contains(watcher))
            watcher->deliver(int(s_interrupted));
    }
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
        // A signal ignored stays ignored, also here.
        for (const auto &[number, old] : {std::pair<int, struct sigaction *>(SIGINT, &oldInt), {SIGTERM, &oldTerm}, {SIGHUP, &oldHup}}) {
            sigaction(number, nullptr, old);
            if (old->sa_handler != SIG_IGN)
                sigaction(number, &restore, nullptr);
        }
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
    if (s_interrupted)
        return false;
    fputs((question + QLatin1String(" [y/N] ")).toLocal8Bit().constData(), stderr);
    fflush(stderr);
    // While interrupts are watched, one ends the question (the read is not resumed) as a no.
    if (s_watching)
        handleInterrupts(0);
    QString answer;
    const bool answered = readLine(&answer);
    if (s_watching) {
        handleInterrupts(SA_RESTART);
        clearerr(stdin);
    }
    if (!answered || s_interrupted) {
        fputc('\n', stderr);
        return false;
    }
    answer = answer.trimmed().toLower();
    return answer == QLatin1String("y") || answer == QLatin1String("yes");
}

void watchInterrupts()
{
    if (s_watching || pipe2(s_interruptPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    s_watching = true;
    // Lives as long as the application, which deletes it.
    auto *notifier = new QSocketNotifier(s_interruptPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] { deliverInterrupt(); });
    handleInterrupts(SA_RESTART);
}

int interruptSignal()
{
    return int(s_interrupted);
}

InterruptWatcher::InterruptWatcher(std::function<void(int)> handler)
    : m_handler(std::move(handler))
{
    watchInterrupts();
    // A signal that came before is known by signalNumber(), not handed over.
    m_delivered = s_interrupted != 0;
    s_watchers.append(this);
}

InterruptWatcher::~InterruptWatcher()
{
    s_watchers.removeAll(this);
}

void InterruptWatcher::deliver(int signalNumber)
{
    if (m_delivered)
        return;
    m_delivered = true;
    m_handler(signalNumber);
}

Progress::Progress(Mode mode)
    : m_mode(mode)
{
    m_redraw.setSingleShot(true);
    QObject::connect(&m_redraw, &QTimer::timeout, &m_redraw, [this] {
        if (m_barShown && m_drawnSent != m_sent)
            draw();
    });
}

Progress::~Progress() = default;

void Progress::update(int sent, int total)
{
    m_sent = sent;
    m_total = total;
    if (m_mode == Lines) {
        // A line per tenth of the way (each request when there are few), and the last.
        const int tenth = total > 0 ? int(qint64(sent) * 10 / total) : 10;
        if (tenth != m_lastTenth || sent == total) {
            m_lastTenth = tenth;
            m_printedSent = sent;
            fprintf(stderr, "sent %d/%d\n", sent, total);
        }
    } else if (m_mode == Bar) {
        // Redrawing for every request of a long replay would cost more than the requests.
        if (!m_barShown || sent == total || m_sinceDraw.elapsed() >= 100)
            draw();
        else if (!m_redraw.isActive())
            m_redraw.start(int(qMax<qint64>(1, 100 - m_sinceDraw.elapsed())));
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
    m_redraw.stop();
    if (m_mode == Bar && m_barShown) {
        fputs("\r\x1b[K", stderr);
        fflush(stderr);
        m_barShown = false;
    }
}

void Progress::finish()
{
    m_redraw.stop();
    if (m_mode == Bar) {
        if (m_total > 0) {
            if (!m_barShown || m_drawnSent != m_sent)
                draw();
            fputc('\n', stderr);
        }
        m_barShown = false;
    } else if (m_mode == Lines && m_total > 0 && m_printedSent != m_sent) {
        // The last count, once: a stopped drain ends short of the total.
        fprintf(stderr, "sent %d/%d\n", m_sent, m_total);
        m_printedSent = m_sent;
    }
}

} // namespace KestruneCli
