\name{update.mirelta}
\alias{update.mirelta}
\title{Continue a Mirelta Run}
\description{
  Finishes an interrupted fit, or runs every chain of a complete fit for
  more sweeps, from where each chain stopped.
}
\usage{
\method{update}{mirelta}(object, nIter = NULL, progress = interactive(),
       cores = NULL, cluster = NULL, BPPARAM = NULL, threads = NULL, ...)
}
\arguments{
  \item{object}{a fit from \code{\link{mirelta}}.}
  \item{nIter}{\code{NULL} to finish an interrupted fit up to its target
    number of sweeps (an error for a complete fit), or the number of sweeps
    to add to the chain that has gone furthest: every chain runs up to that
    sweep. The fit's target is never lowered: a few sweeps added to an
    interrupted fit leave it incomplete, still aiming at its target. A
    fit of a run that stops at its precision (\code{nIter} not given to
    \code{mirelta()}) is finished by \code{NULL} under the same rule, the
    same as the uninterrupted run; given \code{nIter} it becomes a run of
    that many sweeps more, its target the new end.}
  \item{progress}{\code{TRUE} to show a progress bar.}
  \item{cores}{the number of chains to run at once (forked processes);
    \code{NULL} for the fit's last setting (unless \code{cluster} or
    \code{BPPARAM} is given), which when that too is
    \code{NULL} runs them on the back-end registered with
    \pkg{BiocParallel} (see \code{\link{mirelta}}). Give at most one of
    \code{cores}, \code{cluster} and \code{BPPARAM}.}
  \item{cluster}{\code{NULL} or a cluster from
    \code{\link[parallel]{makeCluster}} to run the chains on.}
  \item{BPPARAM}{\code{NULL} or a \pkg{BiocParallel} param to run the
    chains on (see \code{\link{mirelta}}).}
  \item{threads}{\code{NULL} for the fit's own, or the moderated model's
    threads from here on, as in \code{\link{mirelta}}. They change the
    time of the run only, never its draws.}
  \item{\dots}{nothing else: the data, model, prior, burn-in and chains
    of a run cannot change, and any other argument is an error that says
    so (run \code{mirelta()} again for other settings).}
}
\details{
  Each chain continues from its saved state and generator state, so that a
  run of \eqn{a} sweeps continued by \eqn{c} gives exactly the run of
  \eqn{a + c} sweeps, whatever the session has drawn in between; the
  session's own generator is left as it was. The burn-in stays the same, so
  the added sweeps are all retained. An update can be interrupted in its
  turn and continued again. A fit that is not whole and consistent (its
  chains' sweeps no longer matching their sums, say) is refused, with a
  message that says what is wrong, rather than run on.
}
\value{
  The continued fit, an object of class \code{"mirelta"} (see
  \code{\link{mirelta}}), with \code{nIter} its target, \code{call} still
  the call of \code{mirelta()}, and the call of this update added to
  \code{updates}.
}
\seealso{\code{\link{mirelta}}}
\examples{
set.seed(2)
x <- matrix(rnorm(200 * 3), 200)
y <- matrix(rnorm(200 * 3), 200)
y[1:5, ] <- y[1:5, ] + 4
fit <- mirelta(x, y, nIter = 400, progress = FALSE)
fit <- update(fit, nIter = 600, progress = FALSE)  # 1000 sweeps in all
fit$sweeps
}
\keyword{models}
