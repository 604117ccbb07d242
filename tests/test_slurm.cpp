// SPDX-License-Identifier: GPL-3.0-or-later
// The Slurm job array of the README, run for real on a one-node cluster this test starts and
// stops (as root; skipped with the reason elsewhere): 8 tasks over 200 photos make the very
// files one process makes, and an array cancelled midway and submitted again keys nothing twice
// and leaves nothing out.

#include "testutils.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <QThread>

using TestUtils::Sandbox;

namespace {

// 200 photos over 8 tasks come to 25 a task, the share on which the waits and counts below are
// based.
constexpr int Photos = 200;
constexpr int Tasks = 8;

// The code stays -1, with no output, when the program did not start, crashed or ran out of time.
struct Run {
    int code = -1;
    QString out;
};

Run run(const QString &program, const QStringList &args, const QProcessEnvironment &env, int ms = 600000)
{
    QProcess p;
    p.setProcessEnvironment(env);
    // Errors go into the same text as the output, so a failed check can show them.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(program, args);
    Run r;
    if (!p.waitForFinished(ms) || p.exitStatus() != QProcess::NormalExit) {
        p.kill();
        // Waits for the killed process to end, so that the QProcess is not destroyed while it
        // still runs.
        p.waitForFinished();
        return r;
    }
    r.code = p.exitCode();
    r.out = QString::fromUtf8(p.readAll());
    return r;
}

QString quoted(const QString &path)
{
    // A single quote inside the path closes the quoting, is added escaped, and opens it again:
    // it's becomes 'it'\''s'. This is for text that a shell reads, not for arguments given to run
    // as a list.
    return "'" + QString(path).replace("'", "'\\''") + "'";
}

QMap<QString, QByteArray> filesIn(const QString &folder)
{
    QMap<QString, QByteArray> files;
    // Hidden files count too, so a leftover with a dot name makes the comparison with the
    // reference fail.
    for (const QString &name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
        files.insert(name, TestUtils::fileBytes(folder + "/" + name));
    return files;
}

// Each photo's statuses, by photo, over the reports whose names start with `prefix`.
QMap<QString, QStringList> statuses(const QString &folder, const QString &prefix)
{
    QMap<QString, QStringList> seen;
    for (const QString &name : QDir(folder).entryList({ prefix + "*.jsonl" }, QDir::Files))
        for (const QByteArray &line : TestUtils::fileBytes(folder + "/" + name).split('\n'))
            if (!line.isEmpty()) {
                const QJsonObject o = QJsonDocument::fromJson(line).object();
                // The statuses are gathered in a list, so a photo reported by two tasks shows up
                // with two entries.
                seen[o["photo"].toString()] << o["status"].toString();
            }
    return seen;
}

// The cluster, stopped however the test ends.
class Cluster
{
public:
    explicit Cluster(const QString &scratch)
        : m_scratch(scratch)
    {
        const Run started
            = run(script(), { "start", scratch }, QProcessEnvironment::systemEnvironment(), 120000);
        // The script's exit code decides: 0 is started, 77 is skipped with the reason in the
        // output, and with another code both flags stay false, which the test treats as a failure.
        m_started = started.code == 0;
        m_skipped = started.code == 77;
        m_said = started.out.trimmed();
        m_env = QProcessEnvironment::systemEnvironment();
        // The Slurm commands must be run with this environment, so that they read this cluster's
        // configuration and not one installed on the machine.
        m_env.insert("SLURM_CONF", scratch + "/slurm.conf");
    }
    // Stop is also run when the start failed or was skipped, since the constructor completes in
    // those cases too.
    ~Cluster() { run(script(), { "stop", m_scratch }, QProcessEnvironment::systemEnvironment(), 60000); }
    // A copy would stop the cluster a second time, or while the other object still uses it.
    Cluster(const Cluster &) = delete;
    Cluster &operator=(const Cluster &) = delete;

    bool started() const { return m_started; }
    bool skipped() const { return m_skipped; }
    QString said() const { return m_said; }
    const QProcessEnvironment &env() const { return m_env; }

private:
    static QString script() { return QStringLiteral(VELLUMO_SOURCE_DIR "/tests/slurm/cluster.sh"); }
    QString m_scratch;
    bool m_started = false, m_skipped = false;
    QString m_said;
    QProcessEnvironment m_env;
};

} // namespace

class TestSlurm : public QObject
{
    Q_OBJECT

private slots:
    void jobArrayKeysTheListOnce()
    {
        Sandbox box;
        const QString bg = box.write("bg.png", TestUtils::quarters(QSize(160, 120)));
        QByteArray list;
        for (int i = 0; i < Photos; ++i) {
            QImage photo = TestUtils::backdropPhoto(QSize(160, 120));
            // Photo i gets i % 160 light pixels in one row, which makes neighbouring photos
            // differ, so outputs that were swapped would show. The remainder keeps x inside the
            // width of 160: photo 165 gets 5.
            for (int x = 0; x < i % 160; ++x)
                photo.setPixel(x, 118, qRgb(250, 250, 250));
            box.write(QStringLiteral("in/P%1.jpg").arg(i, 4, 10, QLatin1Char('0')), photo, "JPEG");
            list += QStringLiteral("in/P%1.jpg\n").arg(i, 4, 10, QLatin1Char('0')).toUtf8();
        }
        const QString listFile = box.writeBytes("photos.txt", list);
        const QString key = QStringLiteral(VELLUMO_KEY_BINARY);
        // This text becomes part of a shell command, hence the quoting. With --skip-existing a
        // second array can pass over what the first has finished.
        const QString common = quoted(key) + " --files-from " + quoted(listFile) + " --background "
            + quoted(bg) + " --key 28b43c --quiet --skip-existing --jobs 2";

        QElapsedTimer single;
        single.start();
        const Run one = run(key,
            { "--files-from", listFile, "--background", bg, "--key", "28b43c", "--quiet", "--output-dir",
                box.path("single") },
            QProcessEnvironment::systemEnvironment());
        const qint64 singleMs = single.elapsed();
        QVERIFY2(one.code == 0, qPrintable(one.out));
        const QMap<QString, QByteArray> reference = filesIn(box.path("single"));
        QCOMPARE(reference.size(), Photos);

        const QString scratch = box.mkdir("slurm");
        // Declared after box and so destroyed before it: the cluster is stopped while its scratch
        // folder still exists, also when QSKIP or a failed check returns early.
        Cluster cluster(scratch);
        if (cluster.skipped())
            QSKIP(qPrintable(cluster.said()));
        QVERIFY2(cluster.started(), qPrintable(cluster.said()));
        // The README's array: `throttle` runs that many tasks at a time, each `then` doing more after.
        const auto array = [&](const QString &out, const QString &reports, const QStringList &options,
                               const QString &throttle = QString(), const QString &then = QString()) {
            // The shell of each task fills in the array index, which stays outside the quotes:
            // task 3 reports to first-3.jsonl and takes shard 3/8.
            const QString command = common + " --output-dir " + quoted(box.path(out)) + " --report "
                + quoted(scratch + "/" + reports)
                + "-$SLURM_ARRAY_TASK_ID.jsonl --shard $SLURM_ARRAY_TASK_ID/" + QString::number(Tasks) + then;
            // The order of the arg calls matters. Tasks - 1 goes in first, giving 0-7%2, and then
            // a throttle of "%1" gives 0-7%1, which Slurm reads as one task at a time. In the
            // output name, Slurm replaces %a with the task's index.
            return run("sbatch",
                options
                    + QStringList { QStringLiteral("--array=0-%1%2").arg(Tasks - 1).arg(throttle), "-o",
                        scratch + "/" + reports + "-%a.txt", "--chdir", box.path(), "--wrap", command },
                cluster.env());
        };
        // Reads the reports afresh at each call, as they grow while the tasks run.
        const auto reported = [&](const QString &prefix) {
            int lines = 0;
            for (const QStringList &s : statuses(scratch, prefix))
                lines += int(s.size());
            return lines;
        };

        // The whole array, each task on its part.
        QElapsedTimer timer;
        timer.start();
        // With --wait, sbatch returns when the whole array has ended, and its exit code reflects
        // the tasks' own, so the check below covers them too.
        const Run first = array("array", "first", { "--wait" });
        const qint64 arrayMs = timer.elapsed();
        QVERIFY2(first.code == 0, qPrintable(first.out));
        qInfo("one process: %lld ms; the array of %d tasks: %lld ms (%.2f times)", singleMs, Tasks, arrayMs,
            double(arrayMs) / double(std::max<qint64>(1, singleMs)));
        QVERIFY(filesIn(box.path("array")) == reference);
        const QMap<QString, QStringList> once = statuses(scratch, "first");
        QCOMPARE(once.size(), Photos);
        for (const QStringList &s : once)
            QCOMPARE(s, QStringList { "written" });

        // Submitted again, one task at a time, and cancelled once two tasks have ended.
        const Run submitted = array("again", "cancelled", { "--parsable" }, "%1", "; sleep 1");
        QVERIFY2(submitted.code == 0, qPrintable(submitted.out));
        // --parsable prints the job's number, with a semicolon and the cluster's name after it in
        // some setups, so the part before the semicolon is taken.
        const QString job = submitted.out.trimmed().section(';', 0, 0);
        // One limit of five minutes covers both loops below, the wait for 2 × 200 / 8 = 50 report
        // lines and the wait for the queue to empty.
        QDeadlineTimer deadline(300000);
        while (reported("cancelled") < 2 * Photos / Tasks && !deadline.hasExpired())
            QThread::msleep(50);
        QCOMPARE(run("scancel", { job }, cluster.env()).code, 0);
        // The cancelled tasks must be gone from the queue before their reports are read and the
        // array is submitted again into the same folder.
        while (!run("squeue", { "-h", "-o", "%i" }, cluster.env()).out.trimmed().isEmpty()
            && !deadline.hasExpired())
            QThread::msleep(100);
        QVERIFY(!deadline.hasExpired());
        const QMap<QString, QStringList> cancelled = statuses(scratch, "cancelled");
        QVERIFY2(reported("cancelled") < Photos, "the array ended before it was cancelled");

        // The output folder is the same, but the reports get another prefix, which keeps the two
        // runs' statuses apart.
        const Run resumed = array("again", "resumed", { "--wait" });
        QVERIFY2(resumed.code == 0, qPrintable(resumed.out));
        // Nothing missing, nothing half-written left, every file as one process makes it.
        QVERIFY(filesIn(box.path("again")) == reference);
        const QMap<QString, QStringList> after = statuses(scratch, "resumed");
        QCOMPARE(after.size(), Photos);
        int doneBefore = 0;
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            // A photo the cancelled array never reported adds an empty list here.
            const QStringList all = cancelled.value(it.key()) + it.value();
            // At most one and not exactly one: a task stopped between finishing a file and
            // reporting it leaves a photo that neither run calls written.
            QVERIFY2(all.count("written") <= 1, qPrintable(it.key() + " was keyed twice"));
            QVERIFY2(!all.contains("failed"), qPrintable(it.key()));
            doneBefore += it.value().count("done-before");
            if (cancelled.value(it.key()).contains("written"))
                QCOMPARE(it.value(), QStringList { "done-before" });
        }
        // The cancel waited for 50 report lines, so the second run has to find at least that many
        // photos done.
        QVERIFY(doneBefore >= 2 * Photos / Tasks);
    }
};

QTEST_GUILESS_MAIN(TestSlurm)
#include "test_slurm.moc"
