import { test } from 'node:test';
import assert from 'node:assert/strict';
import { markName, plainText, textParts, visibleName } from '../src/lib/names.js';

test('disguising characters are written out; every other letter stays', () => {
  const cases = [
    ['\u202Etxt.exe', '\\u202Etxt.exe'],
    ['a\nb', 'a\\nb'],
    ['a\tb\r', 'a\\tb\\r'],
    ['\u001b[31mred', '\\u001B[31mred'],
    ['del\u007f c1\u0085', 'del\\u007F c1\\u0085'],
    ['\u200e\u200f\u061c\u2066x\u2069', '\\u200E\\u200F\\u061C\\u2066x\\u2069'],
    ['line\u2028sep', 'line\\u2028sep'],
    ['İstanbul ağaç.txt', 'İstanbul ağaç.txt'],
    ['שלום.txt', 'שלום.txt'],
    ['<img src=x onerror=alert(1)>', '<img src=x onerror=alert(1)>'],
    ['a\\nb', 'a\\nb'],
  ];
  for (const [name, shown] of cases) assert.equal(visibleName(name), shown, JSON.stringify(name));
});

test('a marked name is found again in its text; a forged mark only ever shows as escapes', () => {
  const text = `${markName('ev\nil\u202E')}: silinemedi \u202E`;
  assert.deepEqual(textParts(text), [{ name: 'ev\\nil\\u202E' }, { text: ': silinemedi \\u202E' }]);
  assert.equal(plainText(text), '\u2068ev\\nil\\u202E\u2069: silinemedi \\u202E');
  // A name holding the marks themselves cannot end its own isolation early.
  assert.deepEqual(textParts(markName('a\u2069b')), [{ name: 'a\\u2069b' }]);
  assert.deepEqual(textParts('no names'), [{ text: 'no names' }]);
  assert.deepEqual(textParts('open \u2068 only'), [{ text: 'open \\u2068 only' }]);
});

test("a message's own line breaks and tabs stay; names in it are still written out", () => {
  const text = `${markName('a\nb')}: File exists\r\ntar: x\tcannot open\n\u001b[0m\u202E`;
  assert.deepEqual(textParts(text), [{ name: 'a\\nb' }, { text: ': File exists\ntar: x\tcannot open\n\\u001B[0m\\u202E' }]);
  assert.equal(plainText(text), '\u2068a\\nb\u2069: File exists\ntar: x\tcannot open\n\\u001B[0m\\u202E');
});
