// Putting plain text into HTML pages: entity escaping, layout-keeping formatting, tag stripping.
#pragma once
#include "zrn/String.h"

namespace ZRN_NS {

class ZRN_EXPORT Html {
public:
  // & < > " ' as entities; chars, when not NULL, limits the replacement to those of them.
  // Reads up to the first NUL.
  static String escape(const String& text, const wchar_t* chars);
  // Line ends (LF, CR LF or a CR alone) become lineEnd "\r\n" lineStart, runs of blanks and tabs alternate blanks and
  // "&nbsp;", & < > become entities. Reads up to the first NUL.
  static String format(const String& text, int tabWidth, const String& lineStart, const String& lineEnd);
  // Without tags and entities of letters, or, with a comma-separated list of tag names, without
  // those tags only. Tags are read as HTML's tree builder reads them (gumbo's, scripting on): a listed
  // name is a piece of a pattern matched at a tag's start, and at the name the tree builder gives a
  // start tag (an image of HTML content is an img); the content of an element read as text whose
  // tags go stays text. With names the result is read again until it holds no element of a listed
  // name or one the text's tree did not hold and hides no text the text showed. Without names, what
  // is left is stripped until nothing is left to strip, so that removing a tag or entity cannot join
  // the text around it into a new one; a tag left open at the end of the text goes too. A name that
  // makes the pattern invalid throws RegexException*.
  static String strip(const String& text, const wchar_t* tags);
};

} // namespace ZRN_NS
