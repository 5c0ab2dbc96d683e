/*
 * Runs a page callback against an HttpPageContext and turns the way it ends into a response. A
 * normal return leaves the written text as the body of a 200 unless the page changed the status.
 * Errors go through Fail, which builds an error page or, once the answer has started, cuts it off.
 * Requests to run elsewhere pass through to the caller.
 */
#include "server/http/page_runner.h"

#include <cstdio>
#include <exception>

#include "automation/error.h"
#include "db/no_wait.h"
#include "host/html_encode.h"
#include "server/http/bounded_worker.h"

namespace corvalo::server {
namespace {

constexpr std::string_view kGeneric = "the server could not complete the page";

void SetPageHeaders(HttpResponse& response) {
  response.SetHeader("Content-Type", "text/html; charset=utf-8");
  response.SetHeader("Cache-Control", "no-store");
}

// The number in decimal and in the hexadecimal form operators look up:
// "-2147220396 (0x80040454)".
std::string NumberText(int32_t number) {
  char hex[16];
  // The cast prints a negative number as its 32-bit pattern, so -2147220396 gives 0x80040454; that
  // takes 11 bytes with the terminator.
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(number));
  return std::to_string(number) + " (" + hex + ")";
}

void Fail(HttpPageContext& context, HttpResponse& response, std::string written, std::string_view number,
          std::string_view source, std::string_view description, std::string_view logged_description) {
  std::string line = "failed: error ";
  line += number;
  line += ", ";
  line += source;
  line += ": ";
  line += logged_description;
  if (response.started) {
    // The visitor already holds the status and part of the page.
    response.cut_off = true;
    response.body.clear();
    context.server().Log(line + "; the answer had begun, so it is cut off");
    return;
  }
  response.status = 500;
  // Clearing drops the page's own headers too, so the two defaults must be set again afterwards.
  response.headers.clear();
  SetPageHeaders(response);
  response.body = std::move(written);
  response.body += "\r\n<hr>\r\n<p>Error ";
  // Goes in unencoded: callers pass only NumberText's result or a fixed literal.
  response.body += number;
  response.body += "<br>\r\nSource: ";
  host::AppendHtmlEncoded(response.body, source);
  response.body += "<br>\r\nDescription: ";
  host::AppendHtmlEncoded(response.body, description);
  response.body += "</p>\r\n";
  context.server().Log(line);
}

}  // namespace

void RunPage(const HttpRequest& request, HttpResponse& response, const PageHost& host, const Page& page) {
  response.status = 200;
  SetPageHeaders(response);
  // Declared outside the try so the handlers below can still take the written text and log through
  // it.
  HttpPageContext context(request, response, host);
  try {
    page(context);
    response.body = std::move(context.written());
  } catch (const db::WouldWait&) {
    // Must be caught ahead of the general handlers, which would turn the rerun into a 500.
    throw;  // tried on a thread that may not wait: run again elsewhere
  } catch (const MoveToWorker&) {
    throw;  // runs again on a worker's thread (bounded_worker.h)
  } catch (const AnswerAbandoned& gone) {
    response.cut_off = true;
    response.body.clear();
    context.server().Log(gone.what());
  } catch (const automation::AutomationError& error) {
    Fail(context, response, std::move(context.written()), NumberText(error.number()), error.source(),
         error.description(), error.description());
  } catch (const std::exception& error) {
    // The message goes to the log only; the visitor gets a generic text.
    Fail(context, response, std::move(context.written()), "(internal)", "Corvalo server", kGeneric, error.what());
  } catch (...) {
    Fail(context, response, std::move(context.written()), "(internal)", "Corvalo server", kGeneric,
         "unknown exception");
  }
}

Router::Handler PageHandler(const PageHost& host, Page page) {
  // One stored page serves every request, so whatever it captures is shared between the threads
  // running it.
  return [&host, page = std::move(page)](const HttpRequest& request, HttpResponse& response) {
    RunPage(request, response, host, page);
  };
}

PagePoolLoad& PagePool() {
  // Built on first use, once even when threads race to it.
  static PagePoolLoad load;
  return load;
}

}  // namespace corvalo::server
