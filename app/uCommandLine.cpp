/*
 * Turns the argument list into a cCommandLine, and refuses lines whose options do not go together.
 * parseCommandLine lets Qt's parser split the words, copies the plain flags, and then hands over
 * to readMode, which settles the run mode and fills in what that mode needs, with readCaptures and
 * readBlocks for the lists. Nothing is printed here: a mistake travels back as a text, ends up in
 * the result's `error`, and an empty text means the line was accepted. The first mistake ends the
 * reading, so after an error the later fields still hold their initial values. The lists named by
 * the -from options are opened and read here; captures are only named.
 */
#include "app/uCommandLine.h"

#include "app/uFileNames.h"

#include <QCommandLineParser>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace vastrel {

namespace {

// The one description of the options, for reading them and for the help text.
struct cOptions {
    // The options below are members so that the same objects serve for registering them with the
    // parser and for asking it about them later.
    QCommandLineParser parser;
    QCommandLineOption version{QStringLiteral("version"), QStringLiteral("Shows the version.")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            QStringLiteral("Shows this help.")};
    // The third argument names the value; it is what makes the parser expect one after the option.
    // Options declared without it, such as --strict, are plain flags.
    QCommandLineOption tsharkDir{QStringLiteral("tshark-dir"),
                                 QStringLiteral("Looks for tshark in <dir> first, then on PATH "
                                                "and in /usr/bin/."),
                                 QStringLiteral("dir")};
    QCommandLineOption noDialogs{
        QStringLiteral("no-dialogs"),
        QStringLiteral("Answers every dialog as cancelled and writes messages to standard error, "
                       "for scripted use.")};
    QCommandLineOption remove{
        QStringLiteral("remove"),
        QStringLiteral("Removes the host at <address> (four numbers from 0 to 255 joined by "
                       "dots), or every host of a block such as 10.1.0.0/16; may be repeated."),
        QStringLiteral("address")};
    QCommandLineOption removeFrom{
        QStringLiteral("remove-from"),
        QStringLiteral("Removes the addresses and blocks listed in <file>, one a line (blank "
                       "lines and # comments allowed); may be repeated."),
        QStringLiteral("file")};
    QCommandLineOption pseudonymise{
        QStringLiteral("pseudonymise"),
        QStringLiteral("Gives the host at <address>, every host of a block, or all of them, a "
                       "keyed prefix-preserving pseudonym in the saved capture; may be "
                       "repeated. Needs --key-file."),
        QStringLiteral("all|address")};
    QCommandLineOption pseudonymiseFrom{
        QStringLiteral("pseudonymise-from"),
        QStringLiteral("Pseudonymises the addresses and blocks listed in <file>, as "
                       "--remove-from lists them; may be repeated."),
        QStringLiteral("file")};
    QCommandLineOption keyFile{
        QStringLiteral("key-file"),
        QStringLiteral("The pseudonyms' key: 32 bytes, or 64 hexadecimal digits and a newline. "
                       "Made (32 random bytes, mode 0600) when <file> does not exist."),
        QStringLiteral("file")};
    QCommandLineOption mapOut{
        QStringLiteral("map-out"),
        QStringLiteral("Writes \"original,pseudonym\" a line for the pseudonymised hosts to "
                       "<file> (mode 0600)."),
        QStringLiteral("file")};
    QCommandLineOption strict{
        QStringLiteral("strict"),
        QStringLiteral("Exits with status 3 when the check after saving (or --find) finds a "
                       "removed host still in the records.")};
    QCommandLineOption find{QStringLiteral("find"),
                            QStringLiteral("Tells where the capture still carries the addresses "
                                           "given before it, without changing it.")};
    QCommandLineOption output{
        QStringLiteral("output"),
        QStringLiteral("Saves what remains after --remove to <path>; - is standard "
                       "output."),
        QStringLiteral("path")};
    QCommandLineOption outputDir{
        QStringLiteral("output-dir"),
        QStringLiteral("Saves what remains of each capture after --remove into <dir>, under the "
                       "capture's own name; several captures may be given, cleaned as many at a "
                       "time as there are cores."),
        QStringLiteral("dir")};
    QCommandLineOption tree{QStringLiteral("tree"),
                            QStringLiteral("Prints the capture tree, one node a line, indented by "
                                           "two blanks per level.")};
    QCommandLineOption hosts{QStringLiteral("hosts"),
                             QStringLiteral("Prints the hosts, one address a line.")};
    QCommandLineOption summaries{
        QStringLiteral("summaries"),
        QStringLiteral("Runs tshark for the frames' summaries first (with --tree or --remove).")};
    QCommandLineOption picture{
        QStringLiteral("picture"),
        QStringLiteral("Draws the circle of hosts into <path>, PNG or, when it ends in .svg, SVG."),
        QStringLiteral("path")};
    // The default is not applied here: readMode writes width and height only when the option is
    // set, so the size in this text has to agree with cCommandLine's initial values.
    QCommandLineOption size{QStringLiteral("size"),
                            QStringLiteral("The picture's size, 1000x700 unless given."),
                            QStringLiteral("WxH")};
    QCommandLineOption group{
        QStringLiteral("group"),
        QStringLiteral("Draws the hosts of each block of that prefix, 24 or 16, as one node (with "
                       "--picture)."),
        QStringLiteral("prefix")};
    QCommandLineOption keepGoing{
        QStringLiteral("keep-going"),
        QStringLiteral("Works on the packets read before a damaged record, with a warning, "
                       "instead of failing (with --remove, --find, --tree, --hosts or "
                       "--picture).")};

    cOptions() {
        parser.setApplicationDescription(QStringLiteral(
            "Looks into an IPv4 capture (Ethernet, Linux cooked or raw IP) and removes hosts "
            "from it.\n"
            "Without --remove, --tree or --hosts it opens the window, on the capture if one is "
            "given.\n\n"
            "  vastrel --remove ADDRESS|BLOCK [--remove-from FILE ...] [--strict] --output OUT "
            "CAPTURE\n"
            "      Saves CAPTURE to OUT without the frames of the hosts, removed in that order, "
            "then\n"
            "      tells on standard error which removed addresses the saved records still "
            "carry.\n"
            "      It reads CAPTURE once, without holding it; - is standard input, and --output -\n"
            "      writes standard output (trace lines and reports then go to standard error).\n"
            "  vastrel [--remove ...] --pseudonymise all|ADDRESS|BLOCK [--pseudonymise-from FILE]\n"
            "          --key-file KEY [--map-out MAP] --output OUT CAPTURE\n"
            "      Saves CAPTURE to OUT with pseudonyms in place of the hosts' addresses, in the\n"
            "      same pass that removes hosts.\n"
            "  vastrel --remove ADDRESS|BLOCK ... --output-dir DIR CAPTURE...\n"
            "      Saves each CAPTURE into DIR under its own name, as many at a time as there are\n"
            "      cores; a capture that fails is named and the others go on.\n"
            "  vastrel --find ADDRESS... CAPTURE\n"
            "      Tells where the records of CAPTURE carry the addresses.\n"
            "  vastrel --tree [--summaries] CAPTURE\n"
            "      Prints the tree of host pairs, sessions and frames.\n"
            "  vastrel --hosts CAPTURE\n"
            "      Prints the hosts in the host list's order, reading CAPTURE (or - for standard\n"
            "      input) once.\n"
            "  vastrel --picture OUT.png [--size WxH] [--group 24|16] CAPTURE\n"
            "      Draws the circle of hosts as the window first shows it, without a display.\n\n"
            "Saving writes the IPv4 frames that remain; records not analysed (ARP, IPv6, "
            "VLAN-tagged, broadcast and multicast, other protocols) are left out and counted "
            "on standard error.\n\n"
            "Exit status: 0 on success, 1 when the capture cannot be read whole (see "
            "--keep-going) or the output cannot be written, 2 on a usage error, 3 with --strict "
            "when a removed address remains."));
        // Qt's own options, such as -platform, are single-dash words.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        // An option left out of this list is unknown to the parser and absent from the help, even
        // if it is a member above. A new one that belongs to a run without window also has to join
        // the `windowless` test in parseCommandLine.
        parser.addOptions({version,    help,         tsharkDir,        noDialogs, remove,
                           removeFrom, pseudonymise, pseudonymiseFrom, keyFile,   mapOut,
                           output,     outputDir,    strict,           find,      tree,
                           hosts,      summaries,    picture,          size,      group,
                           keepGoing});
        // This serves the help text only. The parser does not limit the number of positional
        // arguments, so readMode counts them itself.
        parser.addPositionalArgument(QStringLiteral("capture"),
                                     QStringLiteral("The capture to open or work on."),
                                     QStringLiteral("[capture]"));
    }
};

// The blocks of an option and of the lists of its -from option, in the order given; `all`, when
// the option takes it, stands for every address. An empty text when every one reads.
QString readBlocks(const QCommandLineParser& parser, const QCommandLineOption& single,
                   const QCommandLineOption& lists, bool takesAll,
                   std::vector<cAddressBlock>& blocks) {
    const QStringList singles = parser.values(single);
    const QStringList files = parser.values(lists);
    qsizetype nextSingle = 0;
    qsizetype nextList = 0;
    for (const QString& name : parser.optionNames()) {
        if (single.names().contains(name)) {
            // The position moves on before the value is looked at, so it stays in step with the
            // names also when `all` leaves the rest of the turn out.
            const QString value = singles.at(nextSingle++);
            if (takesAll && value == QStringLiteral("all")) {
                // The word is caught before readAddressBlock sees it. For --remove `takesAll` is
                // false, and there `all` is read like any other value.
                blocks.push_back({0, 0, false});
                continue;
            }
            // The result holds either the block or a text saying what is wrong. On an error the
            // blocks read so far stay in `blocks`, so a caller may use them only when the returned
            // text is empty.
            const auto read = readAddressBlock(value.toStdString());
            if (const auto* error = std::get_if<std::string>(&read))
                return QString::fromStdString(*error);
            blocks.push_back(std::get<cAddressBlock>(read));
        } else if (lists.names().contains(name)) {
            const QString path = files.at(nextList++);
            QFile file(path);
            if (!file.open(QIODevice::ReadOnly))
                return QStringLiteral("cannot read %1: %2.").arg(path, file.errorString());
            const QByteArray text = file.readAll();
            // The view points into `text` and carries its length, so `text` has to outlive this
            // call.
            const auto read = readRemovalList(std::string_view(text.constData(), text.size()),
                                              path.toStdString());
            if (const auto* error = std::get_if<std::string>(&read))
                return QString::fromStdString(*error);
            const auto& listed = std::get<std::vector<cAddressBlock>>(read);
            // The whole list goes in at the place of its option, between the blocks given before
            // and after it.
            blocks.insert(blocks.end(), listed.begin(), listed.end());
        }
    }
    return {};
}

// The captures that --output-dir saves into the directory, each under its own name; an empty
// text when they can be. Two captures of the same name would be saved over one another, and
// standard input has no name: the line is refused before anything is written.
QString readCaptures(const QString& directory, const QStringList& files, cCommandLine& result) {
    // An empty value, as from "--output-dir=", has to be refused: cleanCapture tells the two ways
    // of saving apart by whether outputDirectory is empty.
    if (directory.isEmpty())
        return QStringLiteral("--output-dir needs a directory.");
    result.outputDirectory = directory;
    // From the name a capture will be saved under to the path it was given as, so that the message
    // can show both paths of a clash.
    QHash<QString, QString> byName;
    for (const QString& file : files) {
        if (file == QStringLiteral("-"))
            return QStringLiteral("--output-dir saves each capture under its own name: give "
                                  "files, not standard input (-).");
        // cleanInto forms the output's name with the same QFileInfo call; the two have to stay
        // alike, or the clash test would compare other names than those written. A path that ends
        // in a slash, such as "dir/", gives an empty name.
        const QString name = QFileInfo(file).fileName();
        if (name.isEmpty())
            return QStringLiteral("'%1' names no file.").arg(file);
        // With "a/x.pcap b/x.pcap" the second file finds x.pcap already entered for a/x.pcap and
        // the line is refused. The same path given twice is refused in the same way. The four
        // texts go into one arg() call, so a %1 inside a file name is not taken for a place to
        // fill.
        if (const auto same = byName.constFind(name); same != byName.constEnd())
            return QStringLiteral("'%1' and '%2' would both be saved as %3 in %4.")
                .arg(*same, file, name, directory);
        byName.insert(name, file);
        // The order given is kept; cleanIntoDirectory numbers its statuses by it and names the
        // failures in it.
        result.captures.push_back(file);
    }
    // An empty list of files also ends here without an error. readMode catches that case at its
    // end, through the empty `file`.
    return {};
}

// The mode the options ask for; an empty text when they do not go together.
QString readMode(const cOptions& options, cCommandLine& result, const QStringList& files) {
    // Called only after the parser has read the line without error, so an option that takes a
    // value and is set has at least one value. The `summaries`, `keepGoing`, `windowless` and
    // `file` fields must already be filled in, as the checks below use them.
    const QCommandLineParser& parser = options.parser;
    const bool removing = parser.isSet(options.remove) || parser.isSet(options.removeFrom);
    const bool pseudonymising =
        parser.isSet(options.pseudonymise) || parser.isSet(options.pseudonymiseFrom);
    const bool toDirectory = parser.isSet(options.outputDir);
    // --output or --output-dir alone counts as cleaning too, so that such a line reaches the check
    // further down that asks for a --remove.
    const bool cleaning = removing || pseudonymising || parser.isSet(options.output) || toDirectory;
    const bool drawing = parser.isSet(options.picture) || parser.isSet(options.size);
    // Each kind of work counts once however many of its options are given: --remove with
    // --pseudonymise and --output is 1, --remove with --tree is 2. Options that only adjust a
    // mode, such as --strict or --summaries, add nothing.
    const int modes = int(cleaning) + int(parser.isSet(options.tree)) +
                      int(parser.isSet(options.hosts)) + int(parser.isSet(options.find)) +
                      int(drawing);
    // Told before the modes are counted, as --size makes no mode of its own.
    if (parser.isSet(options.size) && !parser.isSet(options.picture))
        return QStringLiteral("--size goes with --picture.");
    // --group is not part of `drawing`, so without this check it would be passed over in silence
    // when --picture is missing.
    if (parser.isSet(options.group) && !parser.isSet(options.picture))
        return QStringLiteral("--group goes with --picture.");
    if (modes > 1)
        return QStringLiteral("Give only one of --remove, --find, --tree, --hosts and --picture.");
    // At most one of these holds by now, so the order of the branches decides nothing. When none
    // holds, the mode stays as cCommandLine starts it.
    if (parser.isSet(options.tree))
        result.mode = cRunMode::tree;
    else if (parser.isSet(options.hosts))
        result.mode = cRunMode::hosts;
    else if (parser.isSet(options.find))
        result.mode = cRunMode::find;
    else if (cleaning)
        result.mode = cRunMode::clean;
    else if (drawing)
        result.mode = cRunMode::picture;
    // This has to follow the choice of the mode, which it tests.
    result.strict = parser.isSet(options.strict);
    if (result.strict && result.mode != cRunMode::clean && result.mode != cRunMode::find)
        return QStringLiteral("--strict goes with --remove or --find.");

    if (result.mode == cRunMode::find) {
        if (files.size() < 2)
            return QStringLiteral("--find needs at least one address, then the capture.");
        for (qsizetype i = 0; i + 1 < files.size(); ++i) {
            const std::optional<ipv4> address = readAddress(files[i].toStdString());
            if (!address)
                return QStringLiteral("'%1' is not an IPv4 address: four numbers from 0 to 255 "
                                      "joined by dots.")
                    .arg(files[i]);
            result.findAddresses.push_back(*address);
        }
        // Replaces what parseCommandLine put there, the first positional argument, which in this
        // mode is an address.
        result.file = files.last();
    } else if (files.size() > 1 && !toDirectory) {
        return QStringLiteral("Only one capture can be opened.");
    }

    if (drawing) {
        // value() would quietly take the last of several, so repeats are refused before it is
        // asked.
        if (parser.values(options.picture).size() > 1 || parser.values(options.size).size() > 1)
            return QStringLiteral("Give --picture and --size once each.");
        result.picture = parser.value(options.picture);
        if (result.picture.isEmpty())
            return QStringLiteral("--picture needs a path.");
        // Without --size the width and height are left untouched.
        if (parser.isSet(options.size)) {
            const std::optional<QSize> size = pictureSize(parser.value(options.size));
            if (!size)
                return QStringLiteral("--size takes WIDTHxHEIGHT, each from 1 to 16384, such as "
                                      "1000x700.");
            result.pictureWidth = size->width();
            result.pictureHeight = size->height();
        }
        if (parser.isSet(options.group)) {
            // The list cannot be empty once the option is set, so prefixes[0] exists. Only the two
            // exact texts pass, which is why toInt needs no check afterwards.
            const QStringList prefixes = parser.values(options.group);
            if (prefixes.size() > 1 ||
                (prefixes[0] != QLatin1String("24") && prefixes[0] != QLatin1String("16")))
                return QStringLiteral("--group takes 24 or 16, once.");
            result.pictureGroup = prefixes[0].toInt();
        }
    }
    // Stands outside the cleaning block so that the two options are also refused beside --tree,
    // --hosts and the other modes.
    if ((parser.isSet(options.keyFile) || parser.isSet(options.mapOut)) && !pseudonymising)
        return QStringLiteral("--key-file and --map-out go with --pseudonymise or "
                              "--pseudonymise-from.");
    // The checks on the options alone come first and the blocks are read after them, so that a
    // line refused for its form does not open the listed files.
    if (cleaning) {
        // With neither target given, the mode can only come from removing or pseudonymising; when
        // both are asked for, the message names --remove.
        if (!parser.isSet(options.output) && !toDirectory)
            return removing ? QStringLiteral("--remove needs --output.")
                            : QStringLiteral("--pseudonymise needs --output.");
        if (parser.isSet(options.output) && toDirectory)
            return QStringLiteral("Give --output or --output-dir, not both.");
        // A target without any hosts to act on. The message names whichever target option was
        // given, as it alone led into this mode.
        if (!removing && !pseudonymising)
            return QStringLiteral("%1 needs at least one --remove or --remove-from.")
                .arg(toDirectory ? QStringLiteral("--output-dir") : QStringLiteral("--output"));
        if (parser.values(options.output).size() > 1)
            return QStringLiteral("Give only one --output.");
        if (parser.values(options.outputDir).size() > 1)
            return QStringLiteral("Give only one --output-dir.");
        // In this branch `output` stays empty and the paths go into `captures`. `file` still holds
        // the first capture, but serves only the test for a missing one at the end.
        if (toDirectory) {
            if (const QString error = readCaptures(parser.value(options.outputDir), files, result);
                !error.isEmpty())
                return error;
        } else {
            result.output = parser.value(options.output);
            if (result.output.isEmpty())
                return QStringLiteral("--output needs a path.");
        }
        // Called whether or not the options were given: without them no name matches and the list
        // stays empty. The same goes for the pseudonymised blocks below, and an empty list there
        // is how readKey knows that no key is wanted.
        if (const QString error =
                readBlocks(parser, options.remove, options.removeFrom, false, result.removals);
            !error.isEmpty())
            return error;
        if (const QString error = readBlocks(parser, options.pseudonymise, options.pseudonymiseFrom,
                                             true, result.pseudonymised);
            !error.isEmpty())
            return error;
        // The key file is only named here. readKey reads or makes it later, once for the whole
        // run, so a line refused here leaves no new key file behind.
        if (pseudonymising) {
            if (!parser.isSet(options.keyFile))
                return QStringLiteral("--pseudonymise needs --key-file FILE: the key its "
                                      "pseudonyms are made from (made when FILE does not exist).");
            if (parser.values(options.keyFile).size() > 1 ||
                parser.values(options.mapOut).size() > 1)
                return QStringLiteral("Give --key-file and --map-out once each.");
            result.keyFile = parser.value(options.keyFile);
            result.mapOut = parser.value(options.mapOut);
            // --key-file must be there, so an empty path is always wrong; --map-out may be
            // missing, so its empty path counts only when the option was set.
            if (result.keyFile.isEmpty() ||
                (parser.isSet(options.mapOut) && result.mapOut.isEmpty()))
                return QStringLiteral("--key-file and --map-out need a path.");
            if (result.summaries)
                return QStringLiteral("--pseudonymise does not go with --summaries.");
            if (toDirectory && parser.isSet(options.mapOut))
                // One map file would be written by every capture at once.
                return QStringLiteral("--map-out goes with --output, not --output-dir.");
        }
    }
    // `summaries` alone already makes the run windowless, so without this check it could be left
    // with a mode that has no use for it.
    if (result.summaries && result.mode != cRunMode::tree && result.mode != cRunMode::clean)
        return QStringLiteral("--summaries goes with --tree or --remove.");
    // Only the name "-" can be told from the text. cleanAsStream looks at the path itself and
    // refuses others that are not regular files, such as a named pipe. With --output-dir,
    // readCaptures has already refused "-".
    if (result.summaries && result.mode == cRunMode::clean && result.file == "-")
        return QStringLiteral("--summaries needs the capture in a regular file: the dissector "
                              "reads it again, and standard input (-) is read once.");
    if (result.keepGoing && result.mode == cRunMode::window)
        return QStringLiteral(
            "--keep-going goes with --remove, --find, --tree, --hosts or --picture.");
    if (result.windowless && result.file.isEmpty())
        return QStringLiteral("No capture given.");
    return {};
}

// An option neither the program nor the toolkit takes; empty when there is none. The toolkit
// takes its own (such as -platform) out of the line only once it starts.
QString unknownOption(const QCommandLineParser& parser) {
    // Written without dashes, as the parser reports unknown names. "-platform" arrives as the one
    // word "platform" because single-dash words are read as long options; read as a run of short
    // options it would arrive letter by letter and never match.
    static const QStringList toolkitOptions{"platform",
                                            "platformpluginpath",
                                            "platformtheme",
                                            "plugin",
                                            "qwindowgeometry",
                                            "geometry",
                                            "qwindowicon",
                                            "icon",
                                            "qwindowtitle",
                                            "title",
                                            "reverse",
                                            "session",
                                            "testability",
                                            "display",
                                            "name",
                                            "visual",
                                            "nograb",
                                            "dograb",
                                            "style",
                                            "stylesheet",
                                            "widgetcount",
                                            "qmljsdebugger"};
    // The first name not in the list, in the order found, is the one told; matching is exact,
    // upper and lower case included.
    for (const QString& name : parser.unknownOptionNames())
        if (!toolkitOptions.contains(name))
            return name;
    return {};
}

} // namespace

// `arguments` has to start with the program's name, as the parser skips the first entry. The
// result is always returned, also for a faulty line: the caller has to look at `error`.
cCommandLine parseCommandLine(const QStringList& arguments) {
    cOptions options;
    cCommandLine result;
    // parse() only reports failure, whereas process() would print a message and end the program
    // itself. The options it did recognise can still be asked for after a failure, which the flags
    // below rely on.
    const bool read = options.parser.parse(arguments);
    // Asking for the version or the help is answered whatever else the line holds.
    result.showVersion = options.parser.isSet(options.version);
    // `error` can be filled in beside these two flags: "--help --size 5x5" sets showHelp and also
    // complains that --picture is missing. The flags therefore have to be looked at before the
    // error.
    result.showHelp = options.parser.isSet(options.help);
    result.noDialogs = options.parser.isSet(options.noDialogs);
    result.tsharkDirectory = options.parser.value(options.tsharkDir);
    // This flag and the next are needed by the `windowless` test below and by readMode, so they
    // are set before both.
    result.summaries = options.parser.isSet(options.summaries);
    result.keepGoing = options.parser.isSet(options.keepGoing);
    // True for every option except --version, --help, --tshark-dir and --no-dialogs, which also go
    // with the window. Options that choose no mode, such as --strict or --key-file, count too, so
    // that a line holding only one of them is answered with a usage error and not with a window.
    result.windowless =
        options.parser.isSet(options.remove) || options.parser.isSet(options.removeFrom) ||
        options.parser.isSet(options.pseudonymise) ||
        options.parser.isSet(options.pseudonymiseFrom) || options.parser.isSet(options.keyFile) ||
        options.parser.isSet(options.mapOut) || options.parser.isSet(options.strict) ||
        options.parser.isSet(options.find) || options.parser.isSet(options.output) ||
        options.parser.isSet(options.outputDir) || options.parser.isSet(options.tree) ||
        options.parser.isSet(options.hosts) || options.parser.isSet(options.picture) ||
        options.parser.isSet(options.size) || options.parser.isSet(options.group) ||
        result.summaries || result.keepGoing;
    // A mistyped option is told as a usage error before any window is tried, in the same
    // words as those of the modes without window.
    const QString unknown = unknownOption(options.parser);
    if (!unknown.isEmpty())
        result.windowless = true;
    const QStringList files = options.parser.positionalArguments();
    // Right for the modes with one capture; readMode puts the last argument here instead for
    // --find.
    if (!files.isEmpty())
        result.file = files.first();
    // The order decides which mistake is told. A toolkit option is not named by the first branch
    // and does not raise `windowless`, but the parser still counts it as unknown and fails, so the
    // second branch gives the parser's own text. readMode runs only on a line that was read whole.
    if (!unknown.isEmpty())
        result.error = QStringLiteral("Unknown option '%1'.").arg(unknown);
    else if (!read)
        result.error = options.parser.errorText();
    else if (options.parser.isSet(options.tsharkDir) && result.tsharkDirectory.isEmpty())
        result.error = QStringLiteral("--tshark-dir needs a directory.");
    else
        result.error = readMode(options, result, files);
    return result;
}

// Reads WIDTHxHEIGHT, with a small x and exactly two parts. "1000x700" gives 1000 by 700;
// "1000X700" has one part and "10x20x30" three, and both give nullopt.
std::optional<QSize> pictureSize(const QString& text) {
    const QStringList parts = text.split(QLatin1Char('x'));
    if (parts.size() != 2)
        return std::nullopt;
    // toInt clears the flag for an empty part, as in "1000x", and for a number too large for an
    // int. It does accept a sign, so "+5x5" gets past it and is refused by the loop over the
    // characters.
    bool wide = false;
    bool high = false;
    const int width = parts[0].toInt(&wide);
    const int height = parts[1].toInt(&high);
    // Digits only: no sign, blank or base prefix.
    for (const QString& part : parts)
        for (const QChar c : part)
            if (!c.isDigit())
                return std::nullopt;
    // Both ends of the range are allowed: 1 and 16384 pass, 0 and 16385 do not.
    if (!wide || !high || width < 1 || height < 1 || width > 16384 || height > 16384)
        return std::nullopt;
    return QSize(width, height);
}

// Builds the options afresh, so the help can be had without parsing a line and lists the same
// options that parseCommandLine reads. Once an application object exists, the text has no
// placeholder to replace and shows the name the program was started with.
QString commandLineHelp() {
    // Without an application object the parser cannot know the program's name.
    return cOptions().parser.helpText().replace(QStringLiteral("<executable_name>"),
                                                QStringLiteral("vastrel"));
}

// An empty tsharkDirectory means that --tshark-dir was not given, since parseCommandLine refuses
// the option with an empty value. Only the directory of the search's result is passed on.
std::string dissectorDirectory(const cCommandLine& line) {
    return locateDissectorDirectory(line.tsharkDirectory).directory;
}

} // namespace vastrel
