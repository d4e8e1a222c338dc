#!/usr/bin/env python3
"""Independent checks for the SIP catalog tests.

digest USER REALM PASSWORD URI NONCE  prints the RFC 2617 response of a REGISTER (MD5, no qop)
xml FILE                              reads an XML body declared gb2312 (read as GBK) with
                                      xml.etree and prints every element as "path=text" and
                                      every attribute as "path@name=value", in document order
"""
import hashlib
import sys
import xml.etree.ElementTree as ET


def md5_hex(text):
    return hashlib.md5(text.encode('utf-8', 'surrogateescape')).hexdigest()


def digest(user, realm, password, uri, nonce):
    ha1 = md5_hex(f'{user}:{realm}:{password}')
    ha2 = md5_hex(f'REGISTER:{uri}')
    return md5_hex(f'{ha1}:{nonce}:{ha2}')


def dump(element, path, out):
    here = f'{path}/{element.tag}' if path else element.tag
    out.append(f'{here}={(element.text or "").strip()}')
    for name, value in element.attrib.items():
        out.append(f'{here}@{name}={value}')
    for child in element:
        dump(child, here, out)


def main():
    if sys.argv[1] == 'digest':
        print(digest(*sys.argv[2:7]))
    elif sys.argv[1] == 'xml':
        with open(sys.argv[2], 'rb') as f:
            text = f.read().decode('gbk')
        out = []
        dump(ET.fromstring(text), '', out)
        sys.stdout.write(''.join(line + '\n' for line in out))
    else:
        sys.exit(2)


main()
