#!/usr/bin/env python3
"""The direction check against small trees of its own: what it must let pass and what it must
refuse."""
import os
import shutil
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_layers  # noqa: E402

TABLE = """# folder library may use
model     tavrine_model
device    tavrine_device    model
services  tavrine_services  model
core      tavrine_core      model device services
"""

SDK_TABLE = """@forbid qt
@system ../platform/sys   # only here
# folder          library         may use
../platform/sys   platform_sys
include           public
strings           ulvar_strings   ../platform/sys
base              ulvar_base      ../platform/sys strings
net               ulvar_net       ../platform/sys strings base
device            ulvar_device    ../platform/sys strings base net
api               ulvar_api       ../platform/sys strings base net device
../json           ulvjson         ../platform/sys strings
"""

# Headers that the cases below name, so that includes of them resolve.
SDK_TREE = {
    'platform/sys/clock.h': '#include <cstdint>\n',
    'platform/sys/random.h': '#include <cstddef>\n',
    'sdk/include/UlvarSDK.h': '#include <stdint.h>\n',
    'sdk/strings/SZString.h': '#include <cstdint>\n',
    'sdk/base/XThread.h': '#include "platform/sys/clock.h"\n',
    'sdk/device/scanner.h': '',
    'tavrine/model/records/device.h': '#include <QString>\n',
    'tavrine/device/scanner.h': '',
}


class tree_case(unittest.TestCase):
    def tree(self, files, table=TABLE):
        """A tree of the tool's table alone; paths from tavrine/."""
        return self.whole_tree({'tavrine/' + path: text for path, text in files.items()}, {'tavrine': table})

    def whole_tree(self, files, tables):
        """A tree with a table per folder; paths from the root."""
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        for folder, table in tables.items():
            files = {f'{folder}/areas.txt': table, **files}
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='utf-8') as f:
                f.write(text)
        return root


class check_layers_test(tree_case):
    def test_allowed_includes_pass(self):
        root = self.tree({
            'model/records/device.h': '#include "model/records/mac.h"\n#include <QString>\n',
            'device/netip/packet.cpp': '#include "device/netip/packet.h"\n#include "model/log/blackbox.h"\n',
            'core/wiring.cpp': '  #  include "services/client.h"\n#include "device/scanner.h"\n#include "local.h"\n',
        })
        self.assertEqual(check_layers.violations(root), [])
        self.assertEqual(check_layers.main(['', root]), 0)

    def test_includes_against_the_direction_are_reported_with_file_and_line(self):
        cases = [
            ('model/records/device.h', '#include "device/netip/packet.h"\n', 'model', 'device'),
            ('model/tasks/line.cpp', '\n#include <services/client.h>\n', 'model', 'services'),
            ('device/scanner.cpp', '#include "services/rpc.h"\n', 'device', 'services'),
            ('services/client.cpp', '#include "core/wiring.h"\n', 'services', 'core'),
            ('device/sdk/legacy.cpp', '# include "core/wiring.h"\n', 'device', 'core'),
        ]
        for path, text, area, target in cases:
            with self.subTest(path=path):
                root = self.tree({path: text})
                found = check_layers.violations(root)
                self.assertEqual(len(found), 1, found)
                self.assertIn(f'tavrine/{path}:{text.count(chr(10))}:', found[0])
                self.assertIn(f'area {area} may not use area {target}', found[0])
                self.assertEqual(check_layers.main(['', root]), 1)

    def test_relative_climbs_are_refused(self):
        root = self.tree({'model/csv/tokenizer.cpp': '#include "../../device/scanner.h"\n'})
        self.assertEqual(len(check_layers.violations(root)), 1)

    def test_a_folder_outside_the_table_is_refused(self):
        root = self.tree({'plugins/loader.cpp': '#include "core/wiring.h"\n'})
        found = check_layers.violations(root)
        self.assertEqual(found, ['tavrine/plugins: folder is not an area of tavrine/areas.txt'])

    def test_a_table_using_an_area_not_listed_before_is_an_error(self):
        root = self.tree({}, table='model tavrine_model device\ndevice tavrine_device model\n')
        self.assertEqual(check_layers.main(['', root]), 2)


PLATFORM_TABLE = """@forbid qt
# folder   library            may use
sys        platform_sys
brevik     brevik             sys
updater    update_signature   sys
"""

TOOL_TABLE_WITH_PLATFORM = """../platform/updater  update_signature
model     tavrine_model
device    tavrine_device    model
services  tavrine_services  model ../platform/updater
core      tavrine_core      model device services
"""


class platform_table_test(tree_case):
    def platform_tree(self, files):
        return self.whole_tree({**SDK_TREE, 'platform/updater/signature_file.h': '#include <string>\n',
                                'platform/brevik/brevik.h': '#include <cstdint>\n', **files},
                               {'tavrine': TOOL_TABLE_WITH_PLATFORM, 'sdk': SDK_TABLE, 'platform': PLATFORM_TABLE})

    def test_each_side_within_its_rules_passes(self):
        root = self.platform_tree({
            'platform/sys/clock.cpp': '#include "platform/sys/clock.h"\n#include <time.h>\n',
            'platform/updater/updater.cpp': ('#include "platform/updater/signature_file.h"\n'
                                             '#include "platform/sys/clock.h"\n#include <spawn.h>\n'),
            'platform/brevik/brevik.cpp': '#include "brevik.h"\n#include "platform/sys/random.h"\n',
            'sdk/base/XThread.cpp': '#include "platform/sys/clock.h"\n',
            'tavrine/services/staged_update.cpp': '#include "platform/updater/signature_file.h"\n',
        })
        self.assertEqual(check_layers.violations(root), [])

    def test_each_rule_fires_with_file_and_line(self):
        cases = [
            # The SDK may use the platform's sys and nothing else of it.
            ('sdk/base/Updater.cpp', '#include "platform/updater/signature_file.h"\n',
             'includes "platform/updater/signature_file.h" of platform'),
            ('sdk/device/Legacy.cpp', '#include "platform/brevik/brevik.h"\n', 'of platform'),
            # The tool only what its table names, and by the path from the root.
            ('tavrine/device/scanner.cpp', '#include "platform/brevik/brevik.h"\n', 'of platform'),
            ('tavrine/model/log.cpp', '#include "platform/updater/signature_file.h"\n',
             'area model may not use area platform/updater'),
            ('tavrine/services/staged_update.cpp', '#include "updater/signature_file.h"\n',
             'name it "platform/updater/signature_file.h"'),
            # The platform layer keeps its own directions and sees nothing of the tool, the SDK or Qt.
            ('platform/sys/process.cpp', '#include "platform/updater/signature_file.h"\n',
             'area sys may not use area updater'),
            ('platform/updater/updater.cpp', '#include <QCoreApplication>\n', 'area updater of platform may not include qt'),
            ('platform/brevik/brevik.cpp', '#include "sdk/base/XThread.h"\n', 'only sdk/include may be included'),
            ('platform/updater/updater.cpp', '#include "tavrine/model/records/device.h"\n',
             'nothing of tavrine/ may be included'),
        ]
        for path, text, fault in cases:
            with self.subTest(path=path, text=text):
                root = self.platform_tree({path: text})
                found = check_layers.violations(root)
                self.assertEqual(len(found), 1, found)
                self.assertTrue(found[0].startswith(f'{path}:{text.count(chr(10))}: '), found[0])
                self.assertIn(fault, found[0])

    def test_a_folder_of_the_platform_outside_its_table_is_refused(self):
        root = self.platform_tree({'platform/cindral/cindral.cpp': '#include <cstdint>\n'})
        self.assertEqual(check_layers.violations(root),
                         ['platform/cindral: folder is not an area of platform/areas.txt'])


class whole_tree_test(tree_case):
    def sdk_tree(self, files):
        return self.whole_tree({**SDK_TREE, **files}, {'tavrine': TABLE, 'sdk': SDK_TABLE})

    def test_the_tool_and_the_sdk_within_their_rules_pass(self):
        root = self.sdk_tree({
            'platform/sys/random.cpp': '#include "platform/sys/random.h"\n#include <sys/random.h>\n#include <unistd.h>\n',
            'platform/sys/clock.cpp': '#include "platform/sys/clock.h"\n#include <time.h>\n#include <pthread.h>\n',
            'sdk/strings/SZString.cpp': '#include "strings/SZString.h"\n#include "platform/sys/random.h"\n#include <cstring>\n',
            'sdk/base/XThread.cpp': '#include "base/XThread.h"\n#include "strings/SZString.h"\n#include <mbedtls/md5.h>\n',
            'sdk/api/Exports.cpp': '#include "UlvarSDK.h"\n#include "include/UlvarSDK.h"\n#include "device/scanner.h"\n',
            'json/UlvJson.cpp': '#include "strings/SZString.h"\n#include <vector>\n',
            'tavrine/core/wiring.cpp': ('#include "UlvarSDK.h"\n#include "include/UlvarSDK.h"\n#include "sdk/include/UlvarSDK.h"\n'
                                        '#include "device/scanner.h"\n#include "platform/sys/clock.h"\n'
                                        '#include <QString>\n#include <unistd.h>\n#include <net/if.h>\n'),
        })
        self.assertEqual(check_layers.violations(root), [])

    def test_each_rule_of_the_whole_tree_fires_with_file_and_line(self):
        cases = [
            ('sdk/base/Log.cpp', '#include <QString>\n', 'area base of sdk may not include qt'),
            ('platform/sys/thread.cpp', '#include <QtCore/QThread>\n', 'area platform/sys of sdk may not include qt'),
            ('json/UlvJson.cpp', '\n#include "QJsonDocument"\n', 'area json of sdk may not include qt'),
            ('sdk/base/Log.cpp', '#include "model/records/device.h"\n', 'nothing of tavrine/ may be included outside it'),
            ('platform/sys/proc.cpp', '#include "tavrine/device/scanner.h"\n', 'nothing of tavrine/ may be included'),
            ('sdk/base/FileUtils.cpp', '#include <unistd.h>\n', 'area base calls the operating system directly'),
            ('sdk/strings/StrUtils.cpp', '#include <sys/random.h>\n', 'area strings calls the operating system'),
            ('sdk/net/Socket.cpp', '#include <sys/socket.h>\n', 'area net calls the operating system directly'),
            ('sdk/net/Socket.cpp', '#include <net/if.h>\n', 'area net calls the operating system directly'),
            ('sdk/api/Loader.cpp', '#include "dlfcn.h"\n', 'area api calls the operating system directly'),
            ('json/UlvJson.cpp', '#include <pthread.h>\n', 'area json calls the operating system directly'),
            ('sdk/base/TickClock.cpp', '#include "sys/clock.h"\n', 'name it "platform/sys/clock.h"'),
            ('tavrine/core/wiring.cpp', '#include "base/XThread.h"\n', 'only sdk/include may be included'),
            ('tavrine/core/wiring.cpp', '#include "sdk/base/XThread.h"\n', 'only sdk/include may be included'),
            ('sdk/strings/SZString.cpp', '#include "base/XThread.h"\n', 'area strings may not use area base'),
            ('platform/sys/thread.cpp', '#include "strings/SZString.h"\n', 'area platform/sys may not use area strings'),
            ('sdk/include/UlvarSDK.h', '#include "base/XThread.h"\n', 'area include may not use area base'),
            ('json/UlvJson.cpp', '#include "base/XThread.h"\n', 'area json may not use area base'),
            ('sdk/base/Log.cpp', '#include "../strings/SZString.h"\n', 'not with ".."'),
        ]
        for path, text, fault in cases:
            with self.subTest(path=path, text=text):
                root = self.sdk_tree({path: text})
                found = check_layers.violations(root)
                self.assertEqual(len(found), 1, found)
                self.assertTrue(found[0].startswith(f'{path}:{text.count(chr(10))}: '), found[0])
                self.assertIn(fault, found[0])
                self.assertEqual(check_layers.main(['', root]), 1)

    def test_a_folder_of_the_sdk_outside_its_table_is_refused(self):
        root = self.sdk_tree({'sdk/media/Frame.cpp': '#include "base/XThread.h"\n'})
        self.assertEqual(check_layers.violations(root), ['sdk/media: folder is not an area of sdk/areas.txt'])

    def test_areas_whose_folder_does_not_exist_yet_are_skipped(self):
        root = self.whole_tree({'platform/sys/clock.h': '#include <ctime>\n'}, {'sdk': SDK_TABLE})
        self.assertEqual(check_layers.main(['', root]), 0)

    def test_unknown_settings_are_table_errors(self):
        for setting in ('@forbid lua\n', '@frobnicate qt\n', '@system nowhere\n'):
            with self.subTest(setting=setting):
                root = self.whole_tree({}, {'sdk': setting + SDK_TABLE})
                self.assertEqual(check_layers.main(['', root]), 2)


if __name__ == '__main__':
    unittest.main()
