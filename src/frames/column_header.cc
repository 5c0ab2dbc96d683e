// The column header over the message list, with the same widths as its
// rows; with dates shown, the date caption flips the list's order.
#include <string>

#include "core/vintalk.h"
#include "core/window_contract.h"
#include "host/html_encode.h"
#include "host/script_encode.h"

namespace corvalo::core {

// Writes the whole header page: a script that flips the order, two hidden forms it can submit, and
// one table row of captions. The forms and the script are written even when dates are hidden, but
// the link that calls Sort is not.
void Vintalk::ShowColumns() {
  // The request values are encoded once here and reused in the markup of both forms below.
  const std::string index = host::HtmlEncode(Request().Value("ID_CHAT_INDEX"));
  const std::string room = host::HtmlEncode(Request().Value("ID_ROOM"));
  const std::string script = host::HtmlEncode(Request().ServerVariable("SCRIPT_NAME"));
  const std::string images = host::HtmlEncode(images_path_);
  // Inside the script the images path sits in a quoted string.
  const std::string script_images = host::ScriptStringEncode(images_path_);
  const std::string background = host::HtmlEncode(Color("COLHEADER_BG"));
  const std::string caption_bg = host::HtmlEncode(Color("COLHEADER_CAPTION_BG"));
  const std::string caption_font =
      "<font color=" + host::HtmlEncode(Color("COLHEADER_CAPTION_FONT")) + " size=1 face=helv,helvetica>";

  for (const char* line :
       {"<HTML>", "<HEAD>", "<STYLE>", "<!-- A:link {text-decoration : none} -->",
        "<!-- A:hover {text-decoration : none} -->", "<!-- A:active {text-decoration : none} -->",
        ".Cell {border-right-width:0px;border-left-width:1px;border-bottom-width:0px;border-top-width:0px;"
        "border-style:solid;border-color:white;",
        "</STYLE>", "<SCRIPT language='JavaScript'>", "ImageUp = new Image()"}) {
    WriteLine(line);
  }
  // Creating the images while the page loads fetches them early, so Sort can swap the arrow
  // without waiting for a download.
  WriteLine("ImageUp.src = '" + script_images + "/sort_up.gif';");
  WriteLine("ImageDown = new Image();");
  WriteLine("ImageDown.src = '" + script_images + "/sort_down.gif';");
  WriteLine("ImageNull = new Image();");
  WriteLine("ImageNull.src = '" + script_images + "/null.gif';");
  // Sort takes the current order from the refresh form in the list's frame, not from this page, so
  // it follows the order the list holds. 'ASC' turns to 'DESC', and anything else, an empty value
  // included, turns to 'ASC'. Both forms get the new order, but one is submitted: the quit form
  // when the connected field holds exactly 'true', else the display form. So from 'ASC' while
  // connected, the down arrow appears and FORM_QUIT sends 'DESC'.
  WriteLines({"function Sort(){",
              "     if (" + window::InFrame(window::kListFrame, window::kRefreshForm, window::kSortOrderField) +
                  ".value=='ASC'){",
              "         document.imgDate.src=ImageDown.src;",
              "         document.FORM_QUIT.SORT_ORDER.value='DESC';",
              "         document.FORM_DISPLAY.SORT_ORDER.value='DESC';",
              "     }",
              "     else{",
              "         document.imgDate.src=ImageUp.src;",
              "         document.FORM_QUIT.SORT_ORDER.value='ASC';",
              "         document.FORM_DISPLAY.SORT_ORDER.value='ASC';",
              "     }",
              "     if (" + window::InFrame(window::kFormFrame, window::kConnectedForm, window::kConnectedField) +
                  ".value=='true'){",
              "         document.FORM_QUIT.submit();",
              "     }",
              "     else{",
              "         document.FORM_DISPLAY.submit();",
              "     }",
              "}",
              "</SCRIPT>",
              "</HEAD>"});
  WriteLine("<BODY bgcolor=" + background + ">");
  WriteLine("<table  border=0 cellpadding=1 cellspacing=1 width='100%' bgcolor=" + background + ">");
  WriteLine("<tr>");
  // The answer to this form loads in the hidden frame, so submitting it replaces neither this
  // header nor the list directly.
  WriteLine("<form name='FORM_QUIT' action='" + script + "' method='post' target='" +
            std::string(window::kHiddenFrame) + "'>");
  WriteLine("<input type=hidden NAME='QUERY' value='CHAT_USER_DISCONNECT'>");
  WriteLine("<input type=hidden NAME='ID_ROOM' value='" + room + "'>");
  WriteLine("<input type=hidden NAME='ID_CHATEVENT' value='6'>");
  WriteLine("<input type=hidden NAME='ID_CHAT_INDEX' value='" + index + "'>");
  // Left without a value here; Sort fills it in before it submits, in this form and in the next.
  WriteLine("<input type=hidden NAME='SORT_ORDER'>");
  WriteLine("</form>");
  // This form asks for the message list and loads it straight into the list's frame. Its name and
  // field names are used by Sort, so they must change together.
  WriteLine("<form name='FORM_DISPLAY' action='" + script + "' method='post' target='" +
            std::string(window::kListFrame) + "'>");
  WriteLine("<input type=hidden NAME='QUERY' value='CHAT_MSG_LIST'>");
  WriteLine("<input type=hidden NAME='ID_ROOM' value='" + room + "'>");
  WriteLine("<input type=hidden NAME='ID_CHAT_INDEX' value='" + index + "'>");
  WriteLine("<input type=hidden NAME='SORT_ORDER'>");
  WriteLine("</form>");
  Write("<td class='Cell' width='15' bgcolor=" + caption_bg + ">");
  // The image takes up 15 pixels so that the narrow first cell, which has no caption, keeps its
  // width.
  WriteLine("<img src='" + images + "/null.gif' WIDTH='15' HEIGHT='1'></td>");
  // The widths are percentages from members, written as plain numbers. A change to the columns
  // here must be matched in the message rows, or captions and texts no longer line up.
  Write("<td class='Cell' width='" + std::to_string(percent_author_col_size_) + "%' bgcolor=" + caption_bg + ">");
  Write(caption_font);
  Write("&nbsp;" + Label("302") + "</font>");
  WriteLine("</td>");
  Write("<td class='Cell' width='" + std::to_string(percent_msg_col_size_) + "%' bgcolor=" + caption_bg + ">");
  Write(caption_font);
  Write("&nbsp;" + Label("303") + "</font>");
  // The message cell is still open at this point. With dates shown it is closed here and the date
  // cell opened; without them it stays open. Either way one cell is open after the branch, and the
  // closing tag there ends it.
  if (show_date_) {
    WriteLine("</td>");
    Write("<td class='Cell' width='" + std::to_string(percent_date_col_size_) + "%' bgcolor=" + caption_bg + ">");
    Write("<a href='JavaScript:Sort();'>");
    Write(caption_font + "&nbsp;" + Label("304") + "</font></a>");
    // The name must stay imgDate, because Sort finds the image by it. It starts with the neutral
    // picture, so no arrow shows before the first click; afterwards the arrow remains, as the
    // forms load their answers into other frames.
    Write("<IMG NAME=imgDate SRC='" + images + "/null.gif' HSPACE=2 WIDTH=8 HEIGHT=7 border=0>");
  }
  WriteLine("</td>");
  Write("</tr>");
  Write("</table>");
  WriteLine("</BODY>");
  WriteLine("</HTML>");
}

}  // namespace corvalo::core
