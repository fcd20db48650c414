// vellmoor-backend: a local server speaking the Supabase APIs on its own PostgreSQL.
#include "admin/backup.h"
#include "admin/commands.h"
#include "admin/parish_commands.h"
#include "admin/restore.h"
#include "common/run_as_owner.h"
#include "serve.h"

#include <csignal>
#include <iostream>

int main(int argc, char **argv)
{
    // A client that leaves mid-reply must not end the server.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        vb::Options options = vb::parseOptions(argc, argv);
        // Before anything touches the folder: what root writes there must stay its owner's.
        vb::actAsDataFolderOwner(options);
        if (options.command == "serve")
            return vb::serve(options);
        if (options.command == "destroy")
            return vb::destroyDataFolder(options);
        if (options.command == "info")
            return vb::printInfo(options);
        if (options.command == "user")
            return vb::userCommand(options);
        if (options.command == "funds")
            return vb::fundsCommand(options);
        if (options.command == "parish-time-zone")
            return vb::parishTimeZoneCommand(options);
        if (options.command == "bucket")
            return vb::addBucket(options);
        if (options.command == "backup")
            return vb::backupCommand(options);
        if (options.command == "restore")
            return vb::restoreCommand(options);
        if (options.command == "verify-backup")
            return vb::verifyBackupCommand(options);
        std::cerr << "vellmoor-backend: unknown command " << options.command << "\n" << vb::usage();
        return 2;
    } catch (const std::invalid_argument &error) {
        if (*error.what())
            std::cerr << "vellmoor-backend: " << error.what() << "\n";
        std::cerr << vb::usage();
        return 2;
    } catch (const std::exception &error) {
        std::cerr << "vellmoor-backend: " << error.what() << std::endl;
        return 1;
    }
}
