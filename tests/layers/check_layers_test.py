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


class check_layers_test(unittest.TestCase):
    def tree(self, files, table=TABLE):
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        os.makedirs(os.path.join(root, 'tavrine'))
        with open(os.path.join(root, 'tavrine', 'areas.txt'), 'w', encoding='utf-8') as f:
            f.write(table)
        for path, text in files.items():
            full = os.path.join(root, 'tavrine', path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w', encoding='utf-8') as f:
                f.write(text)
        return root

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


if __name__ == '__main__':
    unittest.main()
