#!/usr/bin/env python3
"""The layer checks refuse what points upward: an include of a header of a
layer that is not linked (check-layer-includes.py), and a link from a layer
to one of the same or a higher rank (cmake/Layers.cmake, at configure time).

usage: layer_checks_test.py [<cmake>]
"""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

SCRIPTS = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PROJECT = os.path.dirname(SCRIPTS)
CHECKER = os.path.join(SCRIPTS, 'check-layer-includes.py')
CMAKE = sys.argv.pop(1) if len(sys.argv) > 1 and not sys.argv[1].startswith('-') else 'cmake'

TABLE = textwrap.dedent('''\
    # layer rank folders... : layers it links to
    low 1 base : 
    middle 2 db : low
    top_rules 3 shell/ipc_protocol : middle low
    top 4 shell : top_rules middle low
''')


def write(root, path, text):
    full = os.path.join(root, path)
    os.makedirs(os.path.dirname(full), exist_ok=True)
    with open(full, 'w') as out:
        out.write(text)


class IncludeCheck(unittest.TestCase):
    def run_checker(self, files):
        with tempfile.TemporaryDirectory() as root:
            write(root, 'layers.txt', TABLE)
            for path, text in files.items():
                write(root, 'native/' + path, text)
            result = subprocess.run([sys.executable, CHECKER, os.path.join(root, 'layers.txt'),
                                     os.path.join(root, 'native')], capture_output=True, text=True)
            return result.returncode, result.stdout

    def test_cases(self):
        cases = [
            # (what, files, refused include or None)
            ('downward includes pass',
             {'base/log.h': '', 'db/store.cpp': '#include "base/log.h"\n#include "db/store.h"\n', 'db/store.h': ''},
             None),
            ('a lower layer including a higher one is refused',
             {'base/log.cpp': '#include "base/log.h"\n#include "db/store.h"\n'},
             'native/base/log.cpp:2: includes "db/store.h" of layer middle, which low does not link'),
            ('a file stem owns its header and source apart from its folder',
             {'shell/ipc_protocol.cpp': '#include "shell/ipc_protocol.h"\n  #  include "shell/window.h"\n'},
             'native/shell/ipc_protocol.cpp:2: includes "shell/window.h" of layer top, which top_rules does not link'),
            ('the folder of a layer covers its subfolders',
             {'db/records/row.h': '#include "shell/window.h"\n'},
             'native/db/records/row.h:1: includes "shell/window.h" of layer top, which middle does not link'),
            ('tests and tools are not layers',
             {'base/tests/log_test.cpp': '#include "shell/window.h"\n', 'db/tools/main.cpp': '#include "shell/a.h"\n'},
             None),
        ]
        for what, files, refused in cases:
            with self.subTest(what):
                code, output = self.run_checker(files)
                if refused is None:
                    self.assertEqual(code, 0, output)
                else:
                    self.assertEqual(code, 1, output)
                    self.assertIn(refused, output)


class LinkCheck(unittest.TestCase):
    def configure(self, links):
        with tempfile.TemporaryDirectory() as root:
            write(root, 'src/CMakeLists.txt', textwrap.dedent(f'''\
                cmake_minimum_required(VERSION 3.25)
                project(layer_fixture NONE)
                include({PROJECT}/cmake/Layers.cmake)
                add_library(low INTERFACE)
                add_library(middle INTERFACE)
                add_library(top INTERFACE)
                corvane_layer(low 1 FOLDERS base)
                corvane_layer(middle 2 FOLDERS db)
                corvane_layer(top 3 FOLDERS shell)
                {links}
                corvane_check_layers(${{CMAKE_BINARY_DIR}}/layers.txt)
            '''))
            result = subprocess.run([CMAKE, '-S', os.path.join(root, 'src'), '-B', os.path.join(root, 'build')],
                                    capture_output=True, text=True)
            table = None
            if result.returncode == 0:
                with open(os.path.join(root, 'build', 'layers.txt')) as written:
                    table = written.read()
            return result.returncode, result.stderr, table

    def test_downward_links_configure_and_are_written_out(self):
        code, errors, table = self.configure('target_link_libraries(top INTERFACE middle)\n'
                                             'target_link_libraries(middle INTERFACE low)')
        self.assertEqual(code, 0, errors)
        self.assertIn('top 3 shell : middle low\n', table)
        self.assertIn('low 1 base : \n', table)

    def test_upward_links_stop_the_configuration(self):
        cases = [
            ('direct', 'target_link_libraries(low INTERFACE top)', 'layer low (rank 1) links to top (rank 3)'),
            ('through a layer', 'target_link_libraries(low INTERFACE middle)\ntarget_link_libraries(middle INTERFACE top)',
             'layer low (rank 1) links to middle (rank 2)'),
            ('within a rank', 'corvane_layer(also_middle 2 FOLDERS records)\n'
             'add_library(also_middle INTERFACE)\ntarget_link_libraries(middle INTERFACE also_middle)',
             'layer middle (rank 2) links to also_middle (rank 2)'),
        ]
        for what, links, message in cases:
            with self.subTest(what):
                code, errors, _ = self.configure(links)
                self.assertNotEqual(code, 0)
                self.assertIn(message, ' '.join(errors.split()))


if __name__ == '__main__':
    unittest.main()
