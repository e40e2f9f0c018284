\name{as.mcmc.list.mirelta}
\alias{as.mcmc.list.mirelta}
\alias{as.mcmc.mirelta}
\title{The Chains' Record as coda Objects}
\description{
  The moderated model keeps, for every chain, a thinned record of its
  global quantities from the end of burn-in on; these methods hand it to
  \pkg{coda}, so that \code{gelman.diag}, \code{effectiveSize},
  \code{traceplot} and the rest work on a fit as on any MCMC output.
}
\usage{
\method{as.mcmc.list}{mirelta}(x, coef = NULL, ...)
\method{as.mcmc}{mirelta}(x, coef = NULL, ...)
}
\arguments{
  \item{x}{a fit from \code{\link{mirelta}} with the moderated model.}
  \item{coef}{for a fit of several comparisons of a design, the one whose
    chains to read (its name or number).}
  \item{\dots}{none taken: any is refused, by name.}
}
\details{
  The record has three columns: \code{share}, the share of genes in the
  slab (\eqn{1 - p_0}); \code{slabScale}, the slab's mean variance factor
  \eqn{\sum_k p_k \lambda_k / (1 - p_0)}, in units of the typical squared
  standard error of a gene's difference; and \code{slabGenes}, the number of
  genes in the slab in that sweep. A chain keeps at most 1000 rows: when
  they are full every other row goes and the thinning doubles, so the
  memory stays the same however long the run. Chains of different lengths
  (an interrupted one) are put on the iterations they share; a chain that
  has not passed its burn-in has no record and is left out of the list.

  \code{as.mcmc} gives the one chain of a single-chain fit; with several
  chains use \code{as.mcmc.list}. The \code{"pointwise"} and
  \code{"marginal"} models keep no record.
}
\value{
  An \code{mcmc.list} of one \code{mcmc} object per chain (or one
  \code{mcmc} object), with \code{start} the first retained sweep and
  \code{thin} the thinning.
}
\seealso{\code{\link{mirelta}}, \code{\link[coda]{gelman.diag}},
  \code{\link[=print.mirelta]{summary}}}
\examples{
set.seed(1)
x <- matrix(rnorm(400 * 3, 8), 400)
y <- matrix(rnorm(400 * 3, 8), 400)
y[1:40, ] <- y[1:40, ] + 2
fit <- mirelta(x, y, nIter = 600, chains = 2, threads = 1, progress = FALSE)
record <- coda::as.mcmc.list(fit)
summary(record)
coda::gelman.diag(record[, c("share", "slabScale")])
}
\keyword{models}
