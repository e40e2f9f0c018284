# The message of the error that evaluating the quoted `call` (in the
# caller's frame) raises, or "(no error)": tables of refused calls match it
# against what each should say.
errorOf <- function(call, envir = parent.frame())
  tryCatch({
    eval(call, envir)
    "(no error)"
  }, error = conditionMessage)
