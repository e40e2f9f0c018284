# Runs the R lines `code` in a child Rscript with this session's library
# paths and Mirelta (and the packages named in `attach`) attached, and the
# environment variables `env` ("NAME=value") set: its output and messages,
# line by line, with the attribute "status" where it failed. With
# `seconds` it runs under that time limit, so that a hang fails the test
# that reads it instead of hanging the suite.
childR <- function(code, seconds = NULL, attach = character(0), env = character(0)) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script), add = TRUE)
  libraries <- paste0("library(", c("Mirelta", attach), ")", collapse = "; ")
  writeLines(c(sprintf(".libPaths(%s)", paste(deparse(.libPaths()), collapse = "")),
               sprintf("suppressPackageStartupMessages({%s})", libraries),
               code), script)
  rscript <- c(file.path(R.home("bin"), "Rscript"), "--vanilla", shQuote(script))
  command <- if (is.null(seconds)) rscript else c("timeout", as.character(seconds), rscript)
  suppressWarnings(system2(command[1], command[-1], env = env, stdout = TRUE, stderr = TRUE))
}
