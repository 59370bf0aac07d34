/*
 * Turns argv into a CommandLine. ReadCommandLine decodes each argument from the locale and lets
 * QCommandLineParser check it against six options; any failure becomes one bilingual line, built
 * from the parser's error, and the process ends with 2. --help and --version print through Print
 * and end the process before any option is stored. Options that pass are copied as flags. The
 * --list value is then taken again from the raw argv bytes by ListFileBytes, which must walk the
 * arguments the way the parser did so that both agree on which word is the file.
 */
#include "app/command_line.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "build_config.h"

namespace quorvel {
namespace {

constexpr int kUsageExitCode = 2;

// UTF-8 whatever the locale, like the rest of the program's output; Chinese first, as in the window.
constexpr const char* kUsage =
    "用法：quorvel [选项]\n"
    "打开监视窗口，检查服务器列表中的服务器是否响应 ping。\n"
    "\n"
    "选项：\n"
    "  -h, --help     显示本说明后退出。\n"
    "  -v, --version  显示名称和版本后退出。\n"
    "  --start        窗口出现后立即开始监视，如同点击一次“开始”。\n"
    "  --notify       服务器离线或恢复时发送桌面通知（窗口处于活动状态时不发送）。\n"
    "  --record       把离线日志的每一行（以及服务器恢复的记录）追加到\n"
    "                 $XDG_STATE_HOME/quorvel/offline.log（默认 ~/.local/state/quorvel/offline.log）。\n"
    "  --list FILE    以 FILE 作为服务器列表。相对路径以启动程序时的当前目录为准；\n"
    "                 FILE 不存在或无法读取时，列表为空。\n"
    "\n"
    "服务器列表：每次点击“开始”时重新选择并读取，按以下顺序取第一个：\n"
    "  1. --list 指定的 FILE；\n"
    "  2. $XDG_CONFIG_HOME/quorvel/server.txt（未设置该变量时为 ~/.config/quorvel/server.txt），\n"
    "     只要该文件存在；存在但无法读取时，列表为空；\n"
    "  3. 程序所在目录中的 server.txt（安装包中链接到 /etc/quorvel/server.txt）。\n"
    "\n"
    "退出码：0 正常结束；1 无法打开显示；2 选项有误。\n"
    "\n"
    "Usage: quorvel [options]\n"
    "Opens the monitoring window, which checks whether the servers of a server list answer pings.\n"
    "\n"
    "Options:\n"
    "  -h, --help     Show this help and exit.\n"
    "  -v, --version  Show the name and version and exit.\n"
    "  --start        Start monitoring as soon as the window is shown, as one click on 开始 (Start) does.\n"
    "  --notify       Send a desktop notice when servers go offline or come back (none while the window\n"
    "                 is active).\n"
    "  --record       Append every line of the offline log, and a line for each server that comes back,\n"
    "                 to $XDG_STATE_HOME/quorvel/offline.log (~/.local/state/quorvel/offline.log).\n"
    "  --list FILE    Use FILE as the server list. A relative FILE is taken from the directory the\n"
    "                 program was started in; a FILE that is missing or unreadable is an empty list.\n"
    "\n"
    "Server list: chosen and read again at every click on 开始 (Start); the first of:\n"
    "  1. FILE of --list;\n"
    "  2. $XDG_CONFIG_HOME/quorvel/server.txt (~/.config/quorvel/server.txt when that variable is\n"
    "     unset), whenever that file exists; if it exists but cannot be read, the list is empty;\n"
    "  3. server.txt beside the program (in the package, a link to /etc/quorvel/server.txt).\n"
    "\n"
    "Exit status: 0 normal end; 1 no display could be opened; 2 wrong options.\n";

[[noreturn]] void Print(const std::string& text) {
    std::fputs(text.c_str(), stdout);
    // fflush is what reports a buffered write that failed, so output to a standard output that
    // could not take it ends with 1 rather than 0.
    std::exit(std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1);
}

[[noreturn]] void UsageError(const QString& chinese, const QString& english) {
    // Both languages share one line, Chinese first as in kUsage: chinese "未知选项 --foo" gives
    // "quorvel: 未知选项 --foo / unknown option --foo (quorvel --help)".
    const QString line = QStringLiteral("quorvel: %1 / %2 (quorvel --help)\n").arg(chinese, english);
    std::fputs(line.toUtf8().constData(), stderr);
    std::exit(kUsageExitCode);
}

// Qt names an unknown option without its dashes; the user should see it as typed.
QString AsTyped(const QStringList& arguments, const QString& name) {
    // Index 0 is the program's name; after "--" no word is an option, so the search stops there.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        if (argument == QLatin1String("--")) {
            break;
        }
        // Drops any "=value", so "--foo=1" is compared as "--foo".
        QString word = argument.section(QLatin1Char('='), 0, 0);
        // One or two leading dashes are removed before comparing, so the name "foo" matches both
        // "-foo" and "--foo", and the spelling found is returned.
        if (word.startsWith(QLatin1Char('-')) && word.mid(word.startsWith(QLatin1String("--")) ? 2 : 1) == name) {
            return word;
        }
    }
    // When no typed word matches, the two-dash spelling is shown.
    return QStringLiteral("--") + name;
}

// The option a failed parse names in quotes, as typed: "Missing value after '--list'.".
QString QuotedIn(const QString& error) {
    const qsizetype first = error.indexOf(QLatin1Char('\''));
    const qsizetype last = error.lastIndexOf(QLatin1Char('\''));
    // With fewer than two quotes the whole error text is returned: "Missing value after '--list'."
    // gives "--list".
    return first >= 0 && last > first ? error.mid(first + 1, last - first - 1) : error;
}

// FILE of the last --list as its bytes: a file name need not be UTF-8, and Qt's strings would replace
// what is not. Takes the arguments the way the parser did.
std::string ListFileBytes(int argc, char** argv) {
    std::string file;
    // Starts after the program's name and stops at "--", as AsTyped does.
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument(argv[i]);
        if (argument == "--") {
            break;
        }
        const std::string_view word = argument.substr(0, argument.find('='));
        // "-list" counts as well because single-dash words are parsed as long options.
        if (word != "--list" && word != "-list") {
            continue;
        }
        // "--list=a b" yields "a b"; "--list=" yields an empty name. The loop goes on, so the last
        // --list wins.
        if (word.size() < argument.size()) {
            file = argument.substr(word.size() + 1);
        } else if (i + 1 < argc) {
            // The next argument is the value whatever it looks like, and i skips it so it is never
            // taken for another option.
            file = argv[++i];
        }
    }
    return file;
}

}  // namespace

CommandLine ReadCommandLine(int argc, char** argv) {
    QStringList arguments;
    for (int i = 0; i < argc; ++i) {
        // Decoded the same way Qt decodes its own arguments, so the parser and AsTyped see the
        // same words.
        arguments << QString::fromLocal8Bit(argv[i]);
    }
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption version(QStringList{QStringLiteral("v"), QStringLiteral("version")});
    const QCommandLineOption start(QStringLiteral("start"));
    const QCommandLineOption notify(QStringLiteral("notify"));
    const QCommandLineOption record(QStringLiteral("record"));
    const QCommandLineOption list(QStringLiteral("list"), QString(), QStringLiteral("FILE"));
    QCommandLineParser parser;
    // "-list" is one word, never -l -i -s -t, so an error names the word the user typed.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.addOptions({help, version, start, notify, record, list});
    if (!parser.parse(arguments)) {
        // An unknown option takes precedence over any other parse error.
        if (const QStringList unknown = parser.unknownOptionNames(); !unknown.isEmpty()) {
            const QString option = AsTyped(arguments, unknown.first());
            UsageError(QStringLiteral("未知选项 %1").arg(option), QStringLiteral("unknown option %1").arg(option));
        }
        const QString option = QuotedIn(parser.errorText());
        // The part after the last dash is "list" for both "--list" and "-list"; any other quoted
        // option is a flag given "=value".
        if (option.section(QLatin1Char('-'), -1) == QLatin1String("list")) {
            UsageError(QStringLiteral("选项 %1 缺少文件名").arg(option),
                       QStringLiteral("option %1 needs a FILE").arg(option));
        }
        UsageError(QStringLiteral("选项 %1 不带值").arg(option),
                   QStringLiteral("option %1 takes no value").arg(option));
    }
    // Words that are not options are refused; only the first is named.
    if (const QStringList extra = parser.positionalArguments(); !extra.isEmpty()) {
        UsageError(QStringLiteral("多余的参数 %1").arg(extra.first()),
                   QStringLiteral("unexpected argument %1").arg(extra.first()));
    }
    // Both are checked only after a parse with no error, so "--help --bogus" still ends with 2;
    // help is printed when both are given.
    if (parser.isSet(help)) {
        Print(kUsage);
    }
    if (parser.isSet(version)) {
        Print(std::string(build::kProductName) + " " + build::kVersion + "\n");
    }
    CommandLine options;
    options.start = parser.isSet(start);
    options.notify = parser.isSet(notify);
    options.record = parser.isSet(record);
    if (parser.isSet(list)) {
        // The value is read from the bytes rather than the parser, so a file name that is not
        // valid in the locale comes through unchanged.
        options.list = ListFileBytes(argc, argv);
    }
    return options;
}

}  // namespace quorvel
