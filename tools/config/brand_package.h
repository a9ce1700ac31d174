#pragma once

#include <QString>

// `lumivane-config package`: turns a deployer's folder (brand_inputs.h) into
// a Debian package that installs a branded application on top of the
// installed lumivane binary:
//   /usr/bin/<appId>                  link to lumivane; the link's name selects the data below
//   /usr/share/<appId>/               logo, window icon, links to the two files in /etc
//   /etc/<appId>/deployment.json      deployment settings  } configuration files of the package,
//   /etc/<appId>/config.env           sealed configuration } root and the deployer's group only
//   desktop entry, hicolor icons and AppStream record, all named <appId>
// The plain configuration is sealed in memory; the staging folder is private,
// wiped and removed, and the package itself is written with mode 0600.
namespace lumivane::configtool {

struct Streams;

int package(const QString &folder, const QString &outputFolder, const Streams &io);

} // namespace lumivane::configtool
