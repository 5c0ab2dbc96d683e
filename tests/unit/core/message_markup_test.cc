// Guards the message-markup whitelist: what takes effect, what shows as
// text, and that open tags are closed.
#include <gtest/gtest.h>

#include "core/message_markup.h"

namespace corvalo::core {
namespace {

// Passes message texts through FilterMessageMarkup and compares the whole output. A short list of
// tags, with font limited to one well-formed color, stays as markup; a tag with anything
// unexpected in it is escaped whole and shows as text. Open tags are tracked, so that those left
// at the end are closed, innermost first, and a closing tag without a partner becomes text.
TEST(MessageMarkupTest, Whitelist) {
  // In "<b><i>x</b>y</i>" the </b> first forces an </i>, so the later </i> finds nothing open and
  // is escaped. An ampersand stays only when it begins a complete entity: &#233; passes, while
  // &bogus without a semicolon and &#; without digits get &amp;.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"plain text", "plain text"},
      {"<b>bold</b> <u>u</u> <s>s</s> <strong>x</strong> <em>y</em>",
       "<b>bold</b> <u>u</u> <s>s</s> <strong>x</strong> <em>y</em>"},
      {"<b>open <i>nested", "<b>open <i>nested</i></b>"},
      {"<b><i>x</b>y</i>", "<b><i>x</i></b>y&lt;/i&gt;"},
      {"</b>stray", "&lt;/b&gt;stray"},
      {"<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
      {"<b onclick=alert(1)>x</b>", "&lt;b onclick=alert(1)&gt;x&lt;/b&gt;"},
      {"<font color=red onmouseover=alert(1)>x", "&lt;font color=red onmouseover=alert(1)&gt;x"},
      {"<font style='color:red'>x", "&lt;font style='color:red'&gt;x"},
      {"<font color=\"javascript:x\">", "&lt;font color=\"javascript:x\"&gt;"},
      {"<font color=red\">x", "&lt;font color=red\"&gt;x"},
      {"<font color=\"red>x", "&lt;font color=\"red&gt;x"},
      {"<font color='red\">x", "&lt;font color='red\"&gt;x"},
      {"<font color=#12345>x", "&lt;font color=#12345&gt;x"},
      {"<font color=red color=blue>x", "&lt;font color=red color=blue&gt;x"},
      {"<b/>x", "&lt;b/&gt;x"},
      {"</b onclick=x>", "&lt;/b onclick=x&gt;"},
      {"<fontcolor=red>x", "&lt;fontcolor=red&gt;x"},
      {"<a href='javascript:alert(1)'>x</a>", "&lt;a href='javascript:alert(1)'&gt;x&lt;/a&gt;"},
      {"<img src=x onerror=alert(1)>", "&lt;img src=x onerror=alert(1)&gt;"},
      {"<b<script>>", "&lt;b&lt;script&gt;&gt;"},
      {"<!-- x --><b>", "&lt;!-- x --&gt;<b></b>"},
      {"1 < 2 > 0 & \"q\" 'a'", "1 &lt; 2 &gt; 0 &amp; \"q\" 'a'"},
      {"&eacute; &#233; &#xE9; &amp; &bogus &#; &#x;", "&eacute; &#233; &#xE9; &amp; &amp;bogus &amp;#; &amp;#x;"},
      {"&lt;script&gt;", "&lt;script&gt;"},
      {"<b", "&lt;b"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(FilterMessageMarkup(c.in), c.out);
  }
}

// Ordinary text and the allowed tags come out byte for byte as typed; only
// the closing tags added for tags left open are written by the filter.
TEST(MessageMarkupTest, AllowedTextKeepsItsBytes) {
  // Tags match in any case, so </i> closes <I>, and an added closing tag copies the spelling of
  // its opening one: <Font color=red> gets </Font>. The br forms are never closed, however they
  // are written.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"don't", "don't"},
      {"say \"hi\"", "say \"hi\""},
      {"<B>loud</B> <I>it</i>", "<B>loud</B> <I>it</i>"},
      {"a<br>b<BR/>c<br />d<Br\t>e", "a<br>b<BR/>c<br />d<Br\t>e"},
      {"<font color=red>r</font>", "<font color=red>r</font>"},
      {"<font color='red'>r</font>", "<font color='red'>r</font>"},
      {"<font color=\"#ff0000\">r</font>", "<font color=\"#ff0000\">r</font>"},
      {"<FONT COLOR = \"#0f0\" >g</Font >", "<FONT COLOR = \"#0f0\" >g</Font >"},
      {"<B>open <Font color=red>and", "<B>open <Font color=red>and</Font></B>"},
      {"<b><I>x</b>y", "<b><I>x</I></b>y"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(FilterMessageMarkup(c.in), c.out);
  }
}

}  // namespace
}  // namespace corvalo::core
