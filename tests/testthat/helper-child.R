# Runs the R lines `code` in a child Rscript under a time limit of
# `seconds`, with this session's library paths and Mirelta (and the
# packages named in `attach`) attached: its output and messages, line by
# line, with the attribute "status" where it failed or ran out of time (a
# hang fails the test that reads it instead of hanging the suite).
childR <- function(code, seconds, attach = character(0)) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script), add = TRUE)
  libraries <- paste0("library(", c("Mirelta", attach), ")", collapse = "; ")
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
               sprintf("suppressPackageStartupMessages({%s})", libraries),
               code), script)
  suppressWarnings(system2("timeout", c(as.character(seconds),
                                        file.path(R.home("bin"), "Rscript"),
                                        "--vanilla", shQuote(script)),
                           stdout = TRUE, stderr = TRUE))
}
